#pragma once
// Message framing: a big-endian u32 length, then NUL-terminated fields.
// Reading fields never allocates; writing builds one whole frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws {

// Lengths outside 1..kMaxFrameLength are refused before anything is read.
inline constexpr std::uint32_t kMaxFrameLength = 0xFFFFFF;

// The number the gateway writes for an unset double.
inline constexpr std::string_view kUnsetDoubleText = "1.7976931348623157E308";
inline constexpr std::int32_t kUnsetInt = 2147483647;

std::uint32_t read_be32(const char* bytes);

// Splits a payload into fields, the plain way: one view per NUL-terminated
// field, appended to `out`. A final piece without its NUL is kept too.
void split_fields(std::string_view payload, std::vector<std::string_view>& out);

// A cursor over the fields of one payload. Every read fails softly: after
// the first failure `ok()` is false, reads give defaults and `error()` says
// which field broke.
class FieldReader {
public:
    explicit FieldReader(std::string_view payload) : rest_(payload) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // 1-based number of the next field.
    int position() const { return position_; }
    bool at_end() const { return rest_.empty(); }

    std::optional<std::string_view> raw();
    std::string text();
    // Assigns the next field to `out` (empty when it is missing).
    void text(std::string& out);
    std::int32_t i32();
    std::int64_t i64();
    // Unset (empty, the unset double) reads as 0.
    double f64();
    // Unset (empty, the unset double) reads as nothing.
    std::optional<double> opt_f64();
    // Unset (empty, the unset int) reads as 0.
    std::int32_t opt_i32_or_zero();
    bool boolean();
    // Skips `count` fields; fails when fewer are left.
    void skip(std::int64_t count);
    // Fails the reader with `what` at the current field.
    void fail(std::string_view what);

private:
    std::string_view rest_;
    int position_ = 1;
    std::string error_;
};

// Builds one frame: reserves the length, appends fields, patches the length.
class FrameWriter {
public:
    FrameWriter();

    FrameWriter& add(std::string_view field);
    FrameWriter& add(const char* field) { return add(std::string_view(field)); }
    FrameWriter& add(const std::string& field) { return add(std::string_view(field)); }
    FrameWriter& add(std::int32_t value);
    FrameWriter& add(std::int64_t value);
    FrameWriter& add(bool value) { return add(std::string_view(value ? "1" : "0")); }
    // Shortest plain decimal that reads back to the same double.
    FrameWriter& add(double value);
    // An empty field when unset.
    FrameWriter& add(std::optional<double> value);

    // The frame, or nothing when a field held a NUL byte or the frame is too long.
    std::optional<std::string> finish() &&;

private:
    std::string bytes_;
    bool broken_ = false;
};

}  // namespace tws
