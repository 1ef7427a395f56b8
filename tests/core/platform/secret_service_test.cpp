#include "platform/posix/secret_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tolvane;

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

TEST(SecretLibraryLoading, LoadsNothingUntilAskedAndAMissingLibraryIsUnavailable) {
    // The test program itself never links GLib: the store alone could bring it in.
    ASSERT_FALSE(mapped("libglib-2.0")) << "linked at build time";
    CredentialStore& store = default_credential_store();
    (void)store;
    EXPECT_FALSE(mapped("libsecret-1")) << "loaded before the first call";
    EXPECT_FALSE(mapped("libglib-2.0"));

    platform::SecretServiceStore missing("tolvane", "libtolvane-no-such-secret.so.0");
    const auto read = missing.get_password("username");
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("Platform secure storage unavailable: libtolvane-no-such-secret.so.0"))
        << read.error();
    const auto stored = missing.set_password("username", "u");
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), read.error());
    EXPECT_FALSE(mapped("libglib-2.0"));
}

}  // namespace
