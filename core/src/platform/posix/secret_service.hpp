#pragma once
// The credential store over the desktop's Secret Service (libsecret): one item
// per user, found by the attributes `service` and `username`. A secret that is
// not valid UTF-8 is refused when read, never passed on.
//
// libsecret and GLib are loaded at run time, on the first call, so that runs
// which never touch credentials do not pay for mapping them.
//
// libsecret's calls wait for the keyring's prompts without end, so each call
// runs on a thread of its own and the caller waits for it at most `call_limit`.
// A call still running then is cancelled and left behind: it owns everything
// it touches, and the run may end while it is still inside libsecret.

#include "platform/credential_store.hpp"

#include <chrono>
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
    SecretServiceStore(std::string service, std::chrono::milliseconds call_limit,
                       std::string library = secret_library_name)
        : service_(std::move(service)), call_limit_(call_limit), library_name_(std::move(library)) {}
    std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override;
    std::expected<std::string, std::string> get_password(std::string_view user) override;

private:
    std::expected<const SecretLibrary*, std::string> library();

    std::string service_;
    std::chrono::milliseconds call_limit_;
    std::string library_name_;
    std::once_flag load_once_;
    std::expected<const SecretLibrary*, std::string> loaded_ = std::unexpected(std::string());
};

}  // namespace tolvane::platform
