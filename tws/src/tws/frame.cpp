/*
 * Reads and writes the gateway's wire format, a four-byte big-endian length followed by
 * NUL-terminated text fields. FieldReader walks one payload view field by field, moving rest_ past
 * each NUL and counting position_. Typed reads parse that text, and the first bad field records
 * one error naming it, after which every read returns a default. FrameWriter appends fields after
 * a four-byte placeholder, and finish() patches in the length, or gives nothing if a field held a
 * NUL or the payload is longer than kMaxFrameLength.
 */
#include "tws/frame.hpp"

#include "text/number_parse.hpp"
#include "text/number_text.hpp"

#include <charconv>
#include <cstring>
#include <limits>

namespace tws {

std::uint32_t read_be32(const char* bytes) {
    // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending before the
    // shift; bytes 00 00 01 02 give 258.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

// An empty payload adds nothing, and a final NUL ends the loop without an empty extra field, so
// both "a\0b\0" and "a\0b" give two views, while "a\0\0" gives "a" and "".
void split_fields(std::string_view payload, std::vector<std::string_view>& out) {
    while (!payload.empty()) {
        const void* nul = std::memchr(payload.data(), '\0', payload.size());
        if (!nul) {
            out.push_back(payload);
            return;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - payload.data());
        out.push_back(payload.substr(0, length));
        payload.remove_prefix(length + 1);
    }
}

using tolvane::text::parse_double_nearest;
using tolvane::text::parse_integer;
using tolvane::text::parse_integer_as;

// The view points into the caller's payload and is valid only while that buffer lives; unlike
// split_fields, a last piece without its NUL is a failure here.
std::optional<std::string_view> FieldReader::raw() {
    if (!ok()) return std::nullopt;
    if (rest_.empty()) {
        fail("missing");
        return std::nullopt;
    }
    const void* nul = std::memchr(rest_.data(), '\0', rest_.size());
    if (!nul) {
        fail("not terminated");
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - rest_.data());
    const std::string_view field = rest_.substr(0, length);
    rest_.remove_prefix(length + 1);
    ++position_;
    return field;
}

std::string FieldReader::text() {
    const auto field = raw();
    return field ? std::string(*field) : std::string();
}

void FieldReader::text(std::string& out) {
    const auto field = raw();
    if (field)
        out.assign(field->data(), field->size());
    else
        out.clear();
}

std::int64_t FieldReader::i64() {
    const auto field = raw();
    if (!field) return 0;
    const auto value = parse_integer(*field);
    if (!value) {
        // raw() has already counted this field, so stepping back makes the error name the field
        // that failed to parse rather than the next one.
        --position_;
        fail("not a whole number");
        return 0;
    }
    return *value;
}

std::int32_t FieldReader::i32() {
    const auto field = raw();
    if (!field) return 0;
    const auto value = parse_integer_as<std::int32_t>(*field);
    if (!value) {
        --position_;
        fail("not a 32-bit whole number");
        return 0;
    }
    return *value;
}

// An empty field reads as 0 without parsing, and kUnsetInt is mapped to 0 after parsing.
std::int32_t FieldReader::opt_i32_or_zero() {
    const auto field = raw();
    if (!field || field->empty()) return 0;
    const auto value = parse_integer_as<std::int32_t>(*field);
    if (!value) {
        --position_;
        fail("not a 32-bit whole number");
        return 0;
    }
    return *value == kUnsetInt ? 0 : *value;
}

std::optional<double> FieldReader::opt_f64() {
    const auto field = raw();
    // The unset text is matched exactly first; the check on the largest double below also treats
    // any other spelling of that value as unset.
    if (!field || field->empty() || *field == kUnsetDoubleText) return std::nullopt;
    const auto value = parse_double_nearest(*field);
    if (!value) {
        --position_;
        fail("not a number");
        return std::nullopt;
    }
    if (*value == std::numeric_limits<double>::max()) return std::nullopt;
    return value;
}

double FieldReader::f64() {
    return opt_f64().value_or(0.0);
}

// "1", "0", "true" and "false" are matched directly; any other integer counts as set when
// non-zero, so "2" gives true, and an empty or missing field gives false.
bool FieldReader::boolean() {
    const auto field = raw();
    if (!field || field->empty()) return false;
    if (*field == "1" || *field == "true") return true;
    if (*field == "0" || *field == "false") return false;
    const auto value = parse_integer(*field);
    if (!value) {
        --position_;
        fail("not a flag");
        return false;
    }
    return *value != 0;
}

// A zero or negative count does nothing, and a failed reader stays where it is.
void FieldReader::skip(std::int64_t count) {
    if (count <= 0 || !ok()) return;
    // Every field takes at least its NUL: a larger count cannot fit.
    if (static_cast<std::uint64_t>(count) > rest_.size()) {
        fail("missing");
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const void* nul = std::memchr(rest_.data(), '\0', rest_.size());
        if (!nul) {
            // Running out exactly at a field boundary is reported as missing; a trailing piece
            // without a NUL as not terminated.
            fail(rest_.empty() ? "missing" : "not terminated");
            return;
        }
        rest_.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(nul) - rest_.data()) + 1);
        ++position_;
    }
}

void FieldReader::fail(std::string_view what) {
    // Only the first failure is kept, so the message names the field where reading first broke.
    if (!ok()) return;
    error_ = "field ";
    error_ += std::to_string(position_);
    error_ += ' ';
    error_ += what;
}

FrameWriter::FrameWriter() {
    // The four zero bytes hold the length until finish() overwrites them.
    bytes_.reserve(128);
    bytes_.append(4, '\0');
}

FrameWriter& FrameWriter::add(std::string_view field) {
    // The field is still appended, but the broken flag makes finish() give nothing, since a NUL
    // inside the field would split it on the wire.
    if (field.find('\0') != std::string_view::npos) broken_ = true;
    bytes_.append(field);
    bytes_.push_back('\0');
    return *this;
}

FrameWriter& FrameWriter::add(std::int32_t value) {
    return add(static_cast<std::int64_t>(value));
}

FrameWriter& FrameWriter::add(std::int64_t value) {
    char text[24];
    // 24 characters hold any int64, at most 20 with the sign, so to_chars always has room.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    return add(std::string_view(text, static_cast<std::size_t>(end - text)));
}

FrameWriter& FrameWriter::add(double value) {
    // Plain decimals, whatever the magnitude: the gateway reads quantities as
    // decimal texts, and the shortest digits read back as the same double.
    return add(std::string_view(tolvane::json::format_fixed_number(value)));
}

FrameWriter& FrameWriter::add(std::optional<double> value) {
    return value ? add(*value) : add(std::string_view());
}

std::optional<std::string> FrameWriter::finish() && {
    // The length excludes the four prefix bytes; 258 bytes of fields give the prefix 00 00 01 02.
    // Being rvalue-qualified, finish() moves the buffer out and uses up the writer.
    const std::size_t length = bytes_.size() - 4;
    if (broken_ || length > kMaxFrameLength) return std::nullopt;
    bytes_[0] = static_cast<char>((length >> 24) & 0xFF);
    bytes_[1] = static_cast<char>((length >> 16) & 0xFF);
    bytes_[2] = static_cast<char>((length >> 8) & 0xFF);
    bytes_[3] = static_cast<char>(length & 0xFF);
    return std::move(bytes_);
}

}  // namespace tws
