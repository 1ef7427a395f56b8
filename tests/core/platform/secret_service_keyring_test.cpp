// Runs against a real keyring only inside the whole-program sandbox, which sets
// TOLVANE_KEYRING_SANDBOX (tests/e2e/test_config.py); skipped elsewhere so that
// no test ever touches the user's own keyring.
#include "platform/credential_store.hpp"
#include "platform/posix/secret_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvane;

namespace {

TEST(SecretServiceStore, RoundTripAndMissingEntry) {
    if (std::getenv("TOLVANE_KEYRING_SANDBOX") == nullptr) GTEST_SKIP() << "needs the keyring sandbox";
    CredentialStore& store = default_credential_store();

    const std::string secret = std::string("p\0ss \xC3\xA9", 8);
    ASSERT_TRUE(store.set_password("password", "first").has_value());
    ASSERT_TRUE(store.set_password("password", secret).has_value());
    auto read = store.get_password("password");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, secret);

    platform::SecretServiceStore other("tolvane-elsewhere");
    auto missing = other.get_password("password");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No matching entry found in secure storage");
}

}  // namespace
