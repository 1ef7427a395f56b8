#pragma once
// The credential store over the desktop's Secret Service (libsecret): one item
// per user, found by the attributes `service` and `username`. A secret that is
// not valid UTF-8 is refused when read, never passed on.
//
// libsecret and GLib are loaded at run time, on the first call, so that runs
// which never touch credentials do not pay for mapping them.

#include "platform/credential_store.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace tolvane::platform {

struct SecretLibrary;

// The run-time name of libsecret.
inline constexpr const char* secret_library_name = "libsecret-1.so.0";

class SecretServiceStore final : public CredentialStore {
public:
    // `library` is the shared object to load; tests name a missing one.
    explicit SecretServiceStore(std::string service, std::string library = secret_library_name)
        : service_(std::move(service)), library_name_(std::move(library)) {}
    std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override;
    std::expected<std::string, std::string> get_password(std::string_view user) override;

private:
    std::expected<const SecretLibrary*, std::string> library();

    std::string service_;
    std::string library_name_;
    std::once_flag load_once_;
    std::expected<const SecretLibrary*, std::string> loaded_ = std::unexpected(std::string());
};

}  // namespace tolvane::platform
