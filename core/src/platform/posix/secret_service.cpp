#include "platform/posix/secret_service.hpp"

#include "platform/dynamic_library.hpp"
#include "platform/posix/secret_library.hpp"
#include "text/utf8.hpp"

#include <cstddef>
#include <string_view>

namespace tolvane::platform {

namespace {

constexpr const char* default_collection = "default";
constexpr std::string_view not_utf8 = "The stored secret is not valid UTF-8";

std::string unavailable(const std::string& why) { return "Platform secure storage unavailable: " + why; }

// Loads the library once per store and keeps it for the rest of the run: GLib
// cannot be unloaded safely.
std::expected<const SecretLibrary*, std::string> load(const std::string& name) {
    const auto opened = open_library(name.c_str());
    if (!opened) return std::unexpected(unavailable(opened.error()));
    const LibraryHandle handle = *opened;
    auto* lib = new SecretLibrary{};
    // The GLib symbols are found through libsecret's own dependencies.
    const bool bound = bind_symbol(handle, "g_hash_table_new", lib->hash_table_new) &&
                       bind_symbol(handle, "g_hash_table_insert", lib->hash_table_insert) &&
                       bind_symbol(handle, "g_hash_table_unref", lib->hash_table_unref) &&
                       bind_symbol(handle, "g_str_hash", lib->str_hash) &&
                       bind_symbol(handle, "g_str_equal", lib->str_equal) &&
                       bind_symbol(handle, "g_error_free", lib->error_free) &&
                       bind_symbol(handle, "secret_value_new", lib->value_new) &&
                       bind_symbol(handle, "secret_value_get", lib->value_get) &&
                       bind_symbol(handle, "secret_value_unref", lib->value_unref) &&
                       bind_symbol(handle, "secret_password_storev_binary_sync", lib->storev_binary_sync) &&
                       bind_symbol(handle, "secret_password_lookupv_binary_sync", lib->lookupv_binary_sync);
    if (!bound) {
        delete lib;
        return std::unexpected(unavailable(name + " lacks the functions this program needs"));
    }
    return lib;
}

// Entries carry the two attributes `service` and `username` and nothing else
// (no schema name), as other generic clients such as secret-tool write them:
// a store replaces such an entry instead of adding a second one, and a lookup
// finds it.
class Attributes {
public:
    Attributes(const SecretLibrary& lib, const std::string& service, const std::string& user)
        : lib_(lib), table_(lib.hash_table_new(lib.str_hash, lib.str_equal)) {
        lib_.hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        lib_.hash_table_insert(table_, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { lib_.hash_table_unref(table_); }
    GHashTable* get() const { return table_; }

private:
    const SecretLibrary& lib_;
    GHashTable* table_;
};

std::string take_error(const SecretLibrary& lib, GError* error, const char* fallback) {
    if (error == nullptr) return fallback;
    std::string text = error->message != nullptr ? error->message : fallback;
    lib.error_free(error);
    return text;
}

}  // namespace

std::expected<const SecretLibrary*, std::string> SecretServiceStore::library() {
    std::call_once(load_once_, [this] { loaded_ = load(library_name_); });
    return loaded_;
}

std::expected<void, std::string> SecretServiceStore::set_password(std::string_view user, std::string_view password) {
    const auto loaded = library();
    if (!loaded) return std::unexpected(loaded.error());
    const SecretLibrary& lib = **loaded;
    const std::string user_text(user);
    const std::string label = user_text + "." + service_;
    const Attributes attributes(lib, service_, user_text);
    // The binary form keeps every byte of the secret, an embedded NUL included.
    SecretValue* value = lib.value_new(password.data(), static_cast<ssize_t>(password.size()), "text/plain");
    GError* error = nullptr;
    const int stored =
        lib.storev_binary_sync(nullptr, attributes.get(), default_collection, label.c_str(), value, nullptr, &error);
    lib.value_unref(value);
    if (!stored) return std::unexpected(take_error(lib, error, "Platform secure storage failure"));
    if (error != nullptr) lib.error_free(error);
    return {};
}

std::expected<std::string, std::string> SecretServiceStore::get_password(std::string_view user) {
    const auto loaded = library();
    if (!loaded) return std::unexpected(loaded.error());
    const SecretLibrary& lib = **loaded;
    const std::string user_text(user);
    const Attributes attributes(lib, service_, user_text);
    GError* error = nullptr;
    SecretValue* value = lib.lookupv_binary_sync(nullptr, attributes.get(), nullptr, &error);
    // A missing entry comes back as null without an error: still a failure.
    if (value == nullptr) return std::unexpected(take_error(lib, error, "No matching entry found in secure storage"));
    if (error != nullptr) lib.error_free(error);
    std::size_t length = 0;
    const char* data = lib.value_get(value, &length);
    // Another tool may have stored any bytes: passed on, what is not UTF-8
    // would land in the login's JSON as it is.
    const std::string_view stored(data, length);
    const bool valid = is_valid_utf8(stored);
    std::string secret = valid ? std::string(stored) : std::string();
    lib.value_unref(value);
    if (!valid) return std::unexpected(std::string(not_utf8));
    return secret;
}

}  // namespace tolvane::platform
