#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

namespace tolvane::platform {
namespace {

// Items are matched by these two attributes alone, so entries made by other
// Secret Service clients with the same attributes are found and replaced.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "org.tolvane.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

std::string take_error(GError* error, const char* fallback) {
    if (error == nullptr) return fallback;
    std::string text = error->message != nullptr ? error->message : fallback;
    g_error_free(error);
    return text;
}

}  // namespace

std::expected<void, std::string> SecretServiceStore::set_password(std::string_view user, std::string_view password) {
    const std::string user_text(user);
    const std::string label = user_text + "." + service_;
    // The binary form keeps every byte of the secret, an embedded NUL included.
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &error, "service", service_.c_str(), "username",
                                                              user_text.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored) return std::unexpected(take_error(error, "Platform secure storage failure"));
    if (error != nullptr) g_error_free(error);
    return {};
}

std::expected<std::string, std::string> SecretServiceStore::get_password(std::string_view user) {
    const std::string user_text(user);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                            "username", user_text.c_str(), nullptr);
    if (value == nullptr) return std::unexpected(take_error(error, "No matching entry found in secure storage"));
    if (error != nullptr) g_error_free(error);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string secret(data, length);
    secret_value_unref(value);
    return secret;
}

}  // namespace tolvane::platform
