#include "tws/frame.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace tws {

std::uint32_t read_be32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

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

std::optional<std::int64_t> parse_int(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    // One sign at most: from_chars would read the '-' of "+-5".
    if (*first == '+' && ++first != last && *first == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || end != last) return std::nullopt;
    return value;
}

namespace {

// For a decimal text that from_chars found out of range: whether its
// magnitude is too large (rather than too small) for a double. Decided by the
// power of ten of its first significant digit, which lies far beyond either
// end of the range.
bool overflows(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const std::size_t e = std::min(text.find_first_of("eE"), text.size());
    const std::string_view mantissa = text.substr(0, e);
    std::string_view digits = e < text.size() ? text.substr(e + 1) : std::string_view();

    constexpr std::int64_t cap = std::int64_t{1} << 40;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::int64_t exponent = 0;
    for (const char c : digits) exponent = std::min(cap, exponent * 10 + (c - '0'));
    if (negative) exponent = -exponent;

    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    const std::int64_t place = first < point ? static_cast<std::int64_t>(point - first - 1)
                                             : -static_cast<std::int64_t>(first - point);
    return exponent + place > 0;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+' && ++first != last && *first == '-') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if ((ec != std::errc{} && ec != std::errc::result_out_of_range) || end != last) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; the nearest double is an
        // infinity or a zero of the text's sign.
        const std::string_view body(first, static_cast<std::size_t>(last - first));
        value = overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
        if (*first == '-') value = -value;
    }
    return value;
}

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
    const auto value = parse_int(*field);
    if (!value) {
        --position_;
        fail("not a whole number");
        return 0;
    }
    return *value;
}

std::int32_t FieldReader::i32() {
    const auto field = raw();
    if (!field) return 0;
    const auto value = parse_int(*field);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        --position_;
        fail("not a 32-bit whole number");
        return 0;
    }
    return static_cast<std::int32_t>(*value);
}

std::int32_t FieldReader::opt_i32_or_zero() {
    const auto field = raw();
    if (!field || field->empty()) return 0;
    const auto value = parse_int(*field);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        --position_;
        fail("not a 32-bit whole number");
        return 0;
    }
    return *value == kUnsetInt ? 0 : static_cast<std::int32_t>(*value);
}

std::optional<double> FieldReader::opt_f64() {
    const auto field = raw();
    if (!field || field->empty() || *field == kUnsetDoubleText) return std::nullopt;
    const auto value = parse_double(*field);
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

bool FieldReader::boolean() {
    const auto field = raw();
    if (!field || field->empty()) return false;
    if (*field == "1" || *field == "true") return true;
    if (*field == "0" || *field == "false") return false;
    const auto value = parse_int(*field);
    if (!value) {
        --position_;
        fail("not a flag");
        return false;
    }
    return *value != 0;
}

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
            fail(rest_.empty() ? "missing" : "not terminated");
            return;
        }
        rest_.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(nul) - rest_.data()) + 1);
        ++position_;
    }
}

void FieldReader::fail(std::string_view what) {
    if (!ok()) return;
    error_ = "field ";
    error_ += std::to_string(position_);
    error_ += ' ';
    error_ += what;
}

FrameWriter::FrameWriter() {
    bytes_.reserve(128);
    bytes_.append(4, '\0');
}

FrameWriter& FrameWriter::add(std::string_view field) {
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
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    return add(std::string_view(text, static_cast<std::size_t>(end - text)));
}

FrameWriter& FrameWriter::add(double value) {
    // Plain decimals: the gateway reads quantities as decimal texts.
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (result.ec != std::errc{}) result = std::to_chars(text, text + sizeof text, value);
    return add(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

FrameWriter& FrameWriter::add(std::optional<double> value) {
    return value ? add(*value) : add(std::string_view());
}

std::optional<std::string> FrameWriter::finish() && {
    const std::size_t length = bytes_.size() - 4;
    if (broken_ || length > kMaxFrameLength) return std::nullopt;
    bytes_[0] = static_cast<char>((length >> 24) & 0xFF);
    bytes_[1] = static_cast<char>((length >> 16) & 0xFF);
    bytes_[2] = static_cast<char>((length >> 8) & 0xFF);
    bytes_[3] = static_cast<char>(length & 0xFF);
    return std::move(bytes_);
}

}  // namespace tws
