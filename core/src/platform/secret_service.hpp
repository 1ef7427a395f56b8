#pragma once
// The credential store over the desktop's Secret Service (libsecret): one item
// per user, found by the attributes `service` and `username`.

#include "credentials.hpp"

#include <string>

namespace tolvane::platform {

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}
    std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override;
    std::expected<std::string, std::string> get_password(std::string_view user) override;

private:
    std::string service_;
};

}  // namespace tolvane::platform
