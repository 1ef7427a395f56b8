#include "platform/credential_store.hpp"

#include "platform/posix/secret_service.hpp"

namespace tolvane::platform {

std::unique_ptr<CredentialStore> make_credential_store() { return std::make_unique<SecretServiceStore>("tolvane"); }

}  // namespace tolvane::platform
