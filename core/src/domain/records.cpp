/*
 * Gives JsonValue deep-copy value semantics over its heap-held Json, and gives each short-locate
 * status its text name.
 */
#include "domain/records.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

JsonValue::JsonValue() : value_(std::make_unique<Json>()) {}
JsonValue::JsonValue(Json value) : value_(std::make_unique<Json>(std::move(value))) {}
// A copy gets its own newly allocated Json. Copying a moved-from holder copies the null from
// get().
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<Json>(other.get())) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) value_ = std::make_unique<Json>(other.get());
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

const Json& JsonValue::get() const {
    // A moved-from holder has no pointer, so get returns this shared null instead of dereferencing
    // one.
    static const Json null_value;
    return value_ ? *value_ : null_value;
}

bool operator==(const JsonValue& a, const JsonValue& b) { return a.get() == b.get(); }
bool operator==(const JsonValue& a, const Json& b) { return a.get() == b; }

std::string_view short_locate_status_text(ShortLocateStatus status) {
    switch (status) {
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Quoted: return "Quoted";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast; it yields an
    // empty name.
    return "";
}

}  // namespace tolvane
