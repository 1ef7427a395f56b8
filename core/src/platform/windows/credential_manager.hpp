#pragma once
// The credential store over the Windows Credential Manager: one generic
// credential per user, named "{user}.{service}", its secret UTF-16LE. A secret
// that is not whole, valid UTF-16 is refused when read, never passed on altered.

#include "platform/credential_store.hpp"

#include <string>

namespace tolvane::platform {

// Each call stands alone; one thread at a time, as the interface asks.
class CredentialManagerStore final : public CredentialStore {
public:
    explicit CredentialManagerStore(std::string service) : service_(std::move(service)) {}
    std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override;
    std::expected<std::string, std::string> get_password(std::string_view user) override;

private:
    std::string service_;
};

}  // namespace tolvane::platform
