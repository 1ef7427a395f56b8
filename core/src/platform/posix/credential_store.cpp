/*
 * Makes the POSIX credential store: a Secret Service store for the service "tolvane", with each
 * keyring call bounded by call_limit.
 */
#include "platform/credential_store.hpp"

#include "platform/posix/secret_service.hpp"

namespace tolvane::platform {

std::unique_ptr<CredentialStore> make_credential_store(std::chrono::milliseconds call_limit) {
    return std::make_unique<SecretServiceStore>("tolvane", call_limit);
}

}  // namespace tolvane::platform
