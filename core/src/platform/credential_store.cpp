#include "platform/credential_store.hpp"

namespace tolvane {

CredentialStore::~CredentialStore() = default;

}  // namespace tolvane
