// Runs against a real keyring only inside the whole-program sandbox, which sets
// TOLVANE_KEYRING_SANDBOX (tests/e2e/test_config.py); skipped elsewhere so that
// no test ever touches the user's own keyring.
#include "domain/timings.hpp"
#include "platform/credential_store.hpp"
#include "platform/posix/secret_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvane;

namespace {

// Stores under one key twice, so the second set_password must replace the first, then reads back a
// secret that holds a NUL byte and non-ASCII bytes.
TEST(SecretServiceStore, RoundTripAndMissingEntry) {
    if (std::getenv("TOLVANE_KEYRING_SANDBOX") == nullptr) GTEST_SKIP() << "needs the keyring sandbox";
    const auto made = platform::make_credential_store(Timings::standard().keyring_call_limit);
    // store is a reference into made, which owns the store for the whole test.
    CredentialStore& store = *made;

    // The length is given explicitly so the NUL after p is kept; building from the literal alone
    // would stop there.
    const std::string secret = std::string("p\0ss \xC3\xA9", 8);
    ASSERT_TRUE(store.set_password("password", "first").has_value());
    ASSERT_TRUE(store.set_password("password", secret).has_value());
    auto read = store.get_password("password");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, secret);

    // A store under another name finds none of the entries written above, so the lookup must end
    // in the no-entry message.
    platform::SecretServiceStore other("tolvane-elsewhere", Timings::standard().keyring_call_limit);
    auto missing = other.get_password("password");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No matching entry found in secure storage");
}

// Each case writes raw bytes and reads them back: valid UTF-8 must come back unchanged, anything
// else must fail with one fixed message.
TEST(SecretServiceStore, StoredBytesAreReadBackAsStoredOrRefused) {
    if (std::getenv("TOLVANE_KEYRING_SANDBOX") == nullptr) GTEST_SKIP() << "needs the keyring sandbox";
    // The store writes the bytes as given, as another tool might have.
    struct Case {
        const char* name;
        std::string stored;
        bool valid;
    };
    const Case cases[] = {
        {"two, three and four byte forms", "p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"surrogate", "ab\xED\xA0\x80" "cd", false},
        {"overlong slash", "a\xC0\xAF", false},
        {"overlong three byte", "a\xE0\x80\xAF", false},
        {"truncated at the end", "ab\xE2\x82", false},
        {"truncated before a letter", "\xF0\x9F\x98x", false},
        {"lone continuation", "a\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    // One entry is overwritten on every pass, so each read sees only its own case's bytes.
    platform::SecretServiceStore store("tolvane-raw", Timings::standard().keyring_call_limit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.set_password("password", c.stored).has_value());
        const auto read = store.get_password("password");
        if (c.valid) {
            EXPECT_EQ(read, c.stored);
        } else {
            // A read that wrongly succeeds becomes the text accepted, so the single comparison
            // both fails and shows why.
            EXPECT_EQ(read ? "accepted" : read.error(), "The stored secret is not valid UTF-8");
        }
    }
}

}  // namespace
