/*
 * Defines the store's out-of-line destructor and one shared default store, a SecretServiceStore
 * under "tolvane".
 */
#include "platform/credential_store.hpp"

#include "platform/posix/secret_service.hpp"

namespace tolvane {

CredentialStore::~CredentialStore() = default;

CredentialStore& default_credential_store() {
    // Built on first call and then shared by every caller until exit.
    static platform::SecretServiceStore store("tolvane");
    return store;
}

}  // namespace tolvane
