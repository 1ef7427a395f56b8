#pragma once
// The JSON reader's error value and result types.
//
//   JsonResult<T> r = ...;
//   if (!r) log(r.error().text());   // "invalid type: string \"x\", expected i64 at line 1 column 9"
//
// `message` is the bare reason; `position` is set only for errors met while
// reading JSON text (a parsed value has no positions).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace tolvane::json {

struct JsonPosition {
    std::size_t line = 1;    // 1-based
    std::size_t column = 0;  // bytes of the line read so far
    bool operator==(const JsonPosition&) const = default;
};

struct JsonError {
    std::string message;
    std::optional<JsonPosition> position;

    // The message, followed by " at line {} column {}" when positioned.
    std::string text() const;
    bool operator==(const JsonError&) const = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;
using JsonStatus = std::expected<void, JsonError>;

inline std::unexpected<JsonError> json_error(std::string message) {
    return std::unexpected(JsonError{std::move(message), std::nullopt});
}

}  // namespace tolvane::json
