// The example configuration shipped with the program: a user's first file.

#include "config/defaults.hpp"
#include "config/load.hpp"
#include "support/memory_credential_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which SetUp
// rejects.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExampleConfig : public ::testing::Test {
protected:
    // Each test gets its own mkdtemp folder and a fresh copy of the shipped example read from the
    // source tree; TearDown removes the folder.
    void SetUp() override {
        char pattern[] = "/tmp/tolvane-example-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        example = read(fs::path(TOLVANE_SOURCE_DIR) / "config.example.toml");
        ASSERT_FALSE(example.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the text as config.toml in the test folder, replacing any earlier copy, and returns
    // its path.
    std::string copy(const std::string& text) {
        const fs::path path = dir / "config.toml";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path dir;
    std::string example;
    // A memory credential store whose calls list shows whether loading tried to store a secret.
    tolvane::testing::MemoryCredentialStore store;
};

TEST_F(ExampleConfig, LoadsAsItStandsWithoutTouchingTheStoreOrTheFile) {
    const std::string path = copy(example);
    auto config = load_config(path, store);
    ASSERT_TRUE(config.has_value()) << config.error().display();

    Config expected;
    expected.broker.base_url = "https://trade.example.com";
    expected.hotkeys = default_hotkeys();
    // Apart from base_url and the default hotkeys, the loaded config must equal a default-built
    // Config.
    EXPECT_EQ(*config, expected);
    // The placeholders are commented out: nothing is stored and nothing rewritten.
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(read(path), example);
}

TEST_F(ExampleConfig, NamesEveryKey) {
    for (const char* key : {"theme", "broker_type", "base_url", "username", "password", "gateway_address",
                            "client_id", "id", "allow_live", "refresh_ms", "debug_log", "key", "action",
                            "quantity", "price_offset"}) {
        // A key counts as shown when a line starts with it, either set or commented out with a
        // leading '# '.
        const bool set = example.find(std::string("\n") + key + " = ") != std::string::npos;
        const bool commented = example.find(std::string("\n# ") + key + " = ") != std::string::npos;
        EXPECT_TRUE(set || commented) << key << " is not shown";
    }
}

// The commented bindings are documented as the defaults: uncommented, they must be.
TEST_F(ExampleConfig, CommentedHotkeysAreTheDefaults) {
    // From the commented [[hotkeys]] block to the end, '# ' prefixes are removed and bare '#'
    // lines emptied; the text before that block is kept as it is.
    const std::size_t start = example.find("\n# [[hotkeys]]\n");
    ASSERT_NE(start, std::string::npos);
    std::istringstream lines(example.substr(start + 1));
    std::string text = example.substr(0, start + 1);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# ")) line.erase(0, 2);
        else if (line == "#") line.clear();
        text += line + "\n";
    }
    auto config = load_config(copy(text), store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(config->hotkeys, default_hotkeys());
}

}  // namespace
