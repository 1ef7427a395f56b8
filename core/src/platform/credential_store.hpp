#pragma once
// The credential store: one secret per user under the service `tolvane`.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

// One thread at a time.
class CredentialStore {
public:
    virtual ~CredentialStore();
    // Errors are the store client's own display text.
    virtual std::expected<void, std::string> set_password(std::string_view user, std::string_view password) = 0;
    virtual std::expected<std::string, std::string> get_password(std::string_view user) = 0;
};

namespace platform {

// The system's credential store for the service `tolvane`. Nothing is
// contacted until the first call. Where a call can wait for the user (an
// unlock prompt), it gives up after `call_limit`.
std::unique_ptr<CredentialStore> make_credential_store(std::chrono::milliseconds call_limit);

}  // namespace platform
}  // namespace tolvane
