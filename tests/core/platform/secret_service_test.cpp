/*
 * Checks, without touching a keyring, that the secret store loads libsecret and GLib only when it
 * is called, and that an unloadable library fails both calls with one message. It also checks that
 * calls the keyring never answers come back once their time limit has passed. The loading test
 * reads the process's own memory map before and after each step. The time-limit test runs only
 * when TOLVANE_KEYRING_STUCK is set.
 */
#include "platform/posix/secret_service.hpp"

#include "domain/timings.hpp"
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tolvane;

namespace {

// Reads /proc/self/maps, which lists every file mapped into this process, and looks for the name
// as a substring, so libglib-2.0 matches whatever soname suffix follows it.
bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

TEST(SecretLibraryLoading, LoadsNothingUntilAskedAndAMissingLibraryIsUnavailable) {
    // The test program itself never links GLib: the store alone could bring it in.
    ASSERT_FALSE(mapped("libglib-2.0")) << "linked at build time";
    // Making the store must not load anything; only a get or set call may, and this test makes
    // none on it.
    const auto store = platform::make_credential_store(Timings::standard().keyring_call_limit);
    EXPECT_FALSE(mapped("libsecret-1")) << "loaded before the first call";
    EXPECT_FALSE(mapped("libglib-2.0"));

    // The third argument names the library to load, here one that cannot be found, so every call
    // fails before any GLib code is mapped.
    platform::SecretServiceStore missing("tolvane", Timings::standard().keyring_call_limit,
                                         "libtolvane-no-such-secret.so.0");
    const auto read = missing.get_password("username");
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("Platform secure storage unavailable: libtolvane-no-such-secret.so.0"))
        << read.error();
    const auto stored = missing.set_password("username", "u");
    ASSERT_FALSE(stored.has_value());
    // A failed load gives the same text to a read and to a write, naming the library that could
    // not be loaded.
    EXPECT_EQ(stored.error(), read.error());
    EXPECT_FALSE(mapped("libglib-2.0"));
}

// Runs only beside a Secret Service whose prompts never complete, which
// tests/e2e/test_keyring.py starts (it sets TOLVANE_KEYRING_STUCK); the calls
// left behind stay blocked until this program ends.
TEST(SecretServiceBound, CallsThatNeverReturnEndWithinTheirBound) {
    if (std::getenv("TOLVANE_KEYRING_STUCK") == nullptr) GTEST_SKIP() << "needs the stuck keyring";
    using namespace std::chrono;
    // The same 1500 ms appears in no_answer, so the expected text follows the limit passed to the
    // store.
    constexpr milliseconds limit{1500};
    const std::string no_answer = "The keyring gave no answer within 1500 ms; it may be waiting for a prompt to be "
                                  "answered, such as an unlock dialog";
    platform::SecretServiceStore store("tolvane", limit);

    auto started = steady_clock::now();
    const auto read = store.get_password("username");
    const auto read_took = steady_clock::now() - started;
    started = steady_clock::now();
    const auto stored = store.set_password("username", "alice");
    const auto store_took = steady_clock::now() - started;

    // A read that wrongly returns is shown as found plus the value, so the failure message shows
    // what came back instead of the refusal text.
    EXPECT_EQ(read ? "found " + *read : read.error(), no_answer);
    EXPECT_EQ(stored ? "stored" : stored.error(), no_answer);
    for (const auto took : {read_took, store_took}) {
        // Each call must last at least the limit and end within 5 s after it, so a call that
        // ignored the limit or hung past it fails.
        EXPECT_GE(took, limit);
        EXPECT_LT(took, limit + seconds(5));
    }
}

}  // namespace
