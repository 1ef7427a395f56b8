#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

namespace tolvane::platform {
namespace {

// Entries carry the two attributes `service` and `username` and nothing else
// (no schema name), as other generic clients such as secret-tool write them:
// a store replaces such an entry instead of adding a second one, and a lookup
// finds it.
class Attributes {
public:
    Attributes(const std::string& service, const std::string& user)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table_, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table_); }
    GHashTable* get() const { return table_; }

private:
    GHashTable* table_;
};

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
    const Attributes attributes(service_, user_text);
    // The binary form keeps every byte of the secret, an embedded NUL included.
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                               label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) return std::unexpected(take_error(error, "Platform secure storage failure"));
    if (error != nullptr) g_error_free(error);
    return {};
}

std::expected<std::string, std::string> SecretServiceStore::get_password(std::string_view user) {
    const std::string user_text(user);
    const Attributes attributes(service_, user_text);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(nullptr, attributes.get(), nullptr, &error);
    // A missing entry comes back as null without an error: still a failure.
    if (value == nullptr) return std::unexpected(take_error(error, "No matching entry found in secure storage"));
    if (error != nullptr) g_error_free(error);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string secret(data, length);
    secret_value_unref(value);
    return secret;
}

}  // namespace tolvane::platform
