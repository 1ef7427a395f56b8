/*
 * Tests how load_config moves username and password from the TOML file into a credential store and
 * rewrites the file without them. It also covers the read size limit, failure texts, save_config
 * and default_config_path. The ConfigFiles fixture gives each test a fresh mkdtemp folder, write
 * and read helpers, and an in-memory FakeStore that records calls and can refuse a key or keep a
 * different value. Rewrites must keep the file's mode, inode and hard links, follow a symlink to
 * its target and leave no temporary file. Some cases fork an unprivileged child so that file modes
 * apply under root.
 */
#include "config/defaults.hpp"
#include "config/load.hpp"
#include "config/save.hpp"
#include "platform/app_data.hpp"
#include "support/memory_credential_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

using FakeStore = tolvane::testing::MemoryCredentialStore;

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolvane-config-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts the folder's entries, so a temporary file left by a rewrite would raise the count.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    fs::path dir;
    FakeStore store;
};

// Both credentials are set, so this file is migrated. The leading comment does not survive into
// the rewritten text.
const std::string with_credentials =
    "# my settings\n[broker]\nbase_url = \"https://x\"\nusername = \"alice\"\npassword = \"s3cret\"\n\n"
    "[account]\nid = \"A1\"\n";

// The serialized form after migration: default keys such as broker_type, allow_live and refresh_ms
// appear, credentials do not, and the hotkeys follow after it.
const std::string rewritten =
    "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://x\"\n\n[account]\nid = \"A1\"\nallow_live = false\n\n"
    "[tui]\nrefresh_ms = 100\n";

TEST_F(ConfigFiles, MigratesBothCredentialsAndRewritesWithoutThem) {
    const std::string path = write("config.toml", with_credentials);
    ::chmod(path.c_str(), 0640);
    auto config = load_config(path, store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_FALSE(config->broker.username);
    EXPECT_FALSE(config->broker.password);
    // Username is stored before password.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"username", "password"}));
    EXPECT_EQ(store.secrets, (std::map<std::string, std::string>{{"username", "alice"}, {"password", "s3cret"}}));

    const std::string text = read(path);
    ASSERT_TRUE(text.starts_with(rewritten)) << text;
    EXPECT_NE(text.find("\n\n[[hotkeys]]\nkey = \"Shift+X\"\naction = \"close_position\"\n"), std::string::npos);
    EXPECT_EQ(text.find("alice"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1u);  // no temporary file left behind

    // The next run finds nothing to move.
    store.calls.clear();
    ASSERT_TRUE(load_config(path, store).has_value());
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(read(path), text);
}

TEST_F(ConfigFiles, IncompleteCredentialsAreDroppedButNeverStored) {
    // Only a pair of non-empty values is migrated. A lone username, a lone password, or either one
    // empty is dropped from the loaded config, while the store and the file stay untouched.
    const std::string cases[] = {
        "[broker]\nbase_url = \"x\"\nusername = \"alice\"\n",
        "[broker]\nbase_url = \"x\"\npassword = \"p\"\n",
        "[broker]\nbase_url = \"x\"\nusername = \"alice\"\npassword = \"\"\n",
        "[broker]\nbase_url = \"x\"\nusername = \"\"\npassword = \"p\"\n",
    };
    for (const auto& text : cases) {
        const std::string path = write("config.toml", text);
        auto config = load_config(path, store);
        ASSERT_TRUE(config.has_value()) << text;
        EXPECT_FALSE(config->broker.username || config->broker.password) << text;
        EXPECT_TRUE(store.calls.empty()) << text;
        EXPECT_EQ(read(path), text);
    }
}

TEST_F(ConfigFiles, RefusedStoreLeavesTheFileAsItWas) {
    // Refusing username stops before password is tried; refusing password leaves username stored.
    // In both cases the file keeps its text and the old password is not overwritten.
    for (const char* refused : {"username", "password"}) {
        store = FakeStore{};
        store.refuse = refused;
        store.secrets["password"] = "old";
        const std::string path = write("config.toml", with_credentials);
        auto config = load_config(path, store);
        ASSERT_TRUE(config.has_value());
        EXPECT_FALSE(config->broker.password);
        EXPECT_EQ(read(path), with_credentials) << refused;
        EXPECT_EQ(store.secrets["password"], "old") << refused;
        if (std::string(refused) == "username") EXPECT_EQ(store.calls, std::vector<std::string>{"username"});
        else EXPECT_EQ(store.secrets["username"], "alice");
    }
}

// A store that reports success but keeps another value, or none, counts as a failed migration.
// Nothing is written to stderr, both fields are still dropped, and the file is left as it was.
TEST_F(ConfigFiles, StoreThatKeepsOtherThanItWasGivenLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> keeps_instead;
    };
    const Case cases[] = {
        {"both kept nothing", {{"username", std::nullopt}, {"password", std::nullopt}}},
        {"second kept nothing", {{"password", std::nullopt}}},
        {"second kept another text", {{"password", "s3cre"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = FakeStore{};
        store.secrets["password"] = "old";
        store.keeps_instead = c.keeps_instead;
        const std::string path = write("config.toml", with_credentials);
        ::testing::internal::CaptureStderr();
        auto config = load_config(path, store);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(config.has_value());
        EXPECT_FALSE(config->broker.username || config->broker.password);
        EXPECT_EQ(store.calls, (std::vector<std::string>{"username", "password"}));
        EXPECT_EQ(read(path), with_credentials);
    }
}

// The link stays a link, and its target is rewritten in its own folder with no extra entry left
// there.
TEST_F(ConfigFiles, RewriteGoesThroughALinkToItsTarget) {
    fs::create_directory(dir / "real");
    const std::string target = write("real/config.toml", with_credentials);
    const fs::path link = dir / "link.toml";
    fs::create_symlink(target, link);
    ASSERT_TRUE(load_config(link.string(), store).has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(read(target).starts_with(rewritten));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

// Runs `body` without privileges, so that file modes apply even when the tests run as root.
int as_unprivileged(const std::function<int()>& body) {
    if (::geteuid() != 0) return body();
    const pid_t child = ::fork();
    if (child == 0) {
        // Group is dropped before user, since a process without root can no longer change its
        // group. Status 99 reports that the switch failed, and 98 that the child did not exit
        // normally.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(ConfigFiles, ReadOnlyFileIsNotReplaced) {
    const std::string path = write("config.toml", with_credentials);
    ::chmod(dir.c_str(), 0777);
    ::chmod(path.c_str(), 0444);
    // The folder is open to everyone, so only the file's read-only mode stops the child from
    // writing; loading still succeeds and both secrets are stored.
    const int outcome = as_unprivileged([&] {
        auto config = load_config(path, store);
        if (!config) return 1;
        if (store.secrets.size() != 2) return 2;
        return 0;
    });
    ASSERT_EQ(outcome, 0);
    EXPECT_EQ(read(path), with_credentials);
    EXPECT_EQ(entries(), 1u);
}

// A replaced file would leave the old text, password included, under its other name.
TEST_F(ConfigFiles, HardLinkedFileIsRewrittenUnderEveryName) {
    const std::string path = write("config.toml", with_credentials);
    const fs::path other = dir / "backup.toml";
    fs::create_hard_link(path, other);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_TRUE(load_config(path, store).has_value());
    EXPECT_EQ(store.secrets.size(), 2u);
    for (const std::string& name : {path, other.string()}) {
        EXPECT_TRUE(read(name).starts_with(rewritten)) << name;
        EXPECT_EQ(read(name).find("s3cret"), std::string::npos) << name;
    }
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode and two links show the text was written in place, not swapped for a new file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(entries(), 2u);
}

// The child cannot add a temporary file to the locked folder, so the writable file is rewritten in
// place, keeping mode 0666 and leaving no extra entry.
TEST_F(ConfigFiles, WritableFileInALockedFolderIsRewrittenInPlace) {
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    const std::string path = write("locked/config.toml", with_credentials);
    ::chmod(dir.c_str(), 0755);
    ::chmod(locked.c_str(), 0755);  // only its owner, root, may add files
    ::chmod(path.c_str(), 0666);
    const int outcome = as_unprivileged([&] {
        FakeStore own;
        auto config = load_config(path, own);
        if (!config) return 1;
        if (own.secrets.size() != 2) return 2;
        return 0;
    });
    ASSERT_EQ(outcome, 0);
    const std::string text = read(path);
    EXPECT_TRUE(text.starts_with(rewritten)) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(ConfigFiles, ReadStopsAfterSixtyFourMebibytes) {
    // truncate makes files of exactly 64 MiB and one byte more without writing data; only the
    // larger one is refused before parsing.
    constexpr off_t limit = 64 * 1024 * 1024;
    const std::string at_limit = write("at_limit.toml", "");
    const std::string over = write("over.toml", "");
    ASSERT_EQ(::truncate(at_limit.c_str(), limit), 0);
    ASSERT_EQ(::truncate(over.c_str(), limit + 1), 0);

    auto too_large = load_config(over, store);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().display(), "config error: Failed to read " + over + ": file is larger than 64 MiB");
    // The largest accepted file is read and reaches the parser (which refuses the NUL bytes).
    auto largest = load_config(at_limit, store);
    ASSERT_FALSE(largest.has_value());
    EXPECT_TRUE(largest.error().display().starts_with("config error: Failed to parse " + at_limit + ": "));
}

TEST_F(ConfigFiles, SaveCreatesMissingFolders) {
    Config config;
    config.broker.base_url = "x";
    // save_config creates the two missing folder levels, and its output begins with the empty
    // hotkeys array ahead of [broker].
    const std::string path = (dir / "a" / "b" / "config.toml").string();
    ASSERT_TRUE(save_config(config, path).has_value());
    EXPECT_TRUE(read(path).starts_with("hotkeys = []\n\n[broker]\n"));
}

// Each failure is a Config-kind error. An empty path is reported as not found, a folder reports
// the OS error, a UTF-16 file fails UTF-8 decoding, and an empty file fails for the missing broker
// table. A leading UTF-8 byte order mark is accepted.
TEST_F(ConfigFiles, LoadFailureTexts) {
    const std::string folder = (dir / "sub").string();
    fs::create_directory(folder);
    const std::string utf16 = write("utf16.toml", std::string("\xFF\xFE[\0b\0]\0", 8));
    const std::string bom = write("bom.toml", "\xEF\xBB\xBF[broker]\nbase_url = \"x\"\n");
    const std::string empty = write("empty.toml", "");
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"no/such/config.toml",
         "config error: Config file not found: no/such/config.toml. Copy config.example.toml to no/such/config.toml"},
        {"", "config error: Config file not found: . Copy config.example.toml to "},
        {folder, "config error: Failed to read " + folder + ": Is a directory (os error 21)"},
        {utf16, "config error: Failed to read " + utf16 + ": stream did not contain valid UTF-8"},
        {empty, "config error: Failed to parse " + empty + ": missing field `broker`\n"},
    };
    for (const auto& c : cases) {
        auto config = load_config(c.path, store);
        ASSERT_FALSE(config.has_value()) << c.path;
        EXPECT_EQ(config.error().kind(), BrokerError::Kind::Config);
        EXPECT_EQ(config.error().display(), c.error);
    }
    EXPECT_TRUE(load_config(bom, store).has_value());
}

// Only the mark at the very start is skipped: a second one is a stray character.
TEST_F(ConfigFiles, SecondByteOrderMarkIsAParseErrorAndNothingMoves) {
    const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF" + with_credentials;
    const std::string path = write("config.toml", text);
    auto config = load_config(path, store);
    ASSERT_FALSE(config.has_value());
    EXPECT_TRUE(config.error().display().starts_with("config error: Failed to parse " + path +
                                                     ": TOML parse error at line 1, column 1\n"))
        << config.error().display();
    // Parsing fails before any migration, so nothing is stored and the file keeps its text.
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(read(path), text);
}

// The lookup function takes the place of getenv. A non-empty APPDATA wins over HOME, with a
// trailing slash merged, while an empty APPDATA gives a relative path. Otherwise a non-empty
// XDG_CONFIG_HOME is used, then HOME/.config. No variables, or a value that is not valid UTF-8,
// gives the same error text without falling back.
TEST(DefaultConfigPath, EnvironmentRules) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> path;
    } cases[] = {
        {{{"APPDATA", "/data"}, {"HOME", "/home/u"}}, "/data/tolvane/config.toml"},
        {{{"APPDATA", "/data/"}}, "/data/tolvane/config.toml"},
        {{{"APPDATA", ""}, {"HOME", "/home/u"}}, "tolvane/config.toml"},
        {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/tolvane/config.toml"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/tolvane/config.toml"},
        {{{"HOME", "/home/u"}}, "/home/u/.config/tolvane/config.toml"},
        {{}, std::nullopt},
        {{{"APPDATA", "/d\xFF"}, {"HOME", "/home/u"}}, std::nullopt},
        {{{"HOME", "/h\xC3"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = platform::default_config_path([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        if (c.path) {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, *c.path);
        } else {
            ASSERT_FALSE(path.has_value());
            EXPECT_EQ(path.error(), "Cannot determine APPDATA directory");
        }
    }
}

// The example configuration shipped with the program: a user's first file.
class ExampleConfig : public ConfigFiles {
protected:
    // The parent creates the temporary folder first, then the example is read through the parent's
    // read helper.
    void SetUp() override {
        ConfigFiles::SetUp();
        example = read(std::string(TOLVANE_SOURCE_DIR) + "/config.example.toml");
        ASSERT_FALSE(example.empty());
    }
    std::string example;
};

TEST_F(ExampleConfig, LoadsAsItStandsWithoutTouchingTheStoreOrTheFile) {
    const std::string path = write("config.toml", example);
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
    // lines emptied, so the block loads as live bindings.
    const std::size_t start = example.find("\n# [[hotkeys]]\n");
    ASSERT_NE(start, std::string::npos);
    std::istringstream lines(example.substr(start + 1));
    std::string text = example.substr(0, start + 1);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# ")) line.erase(0, 2);
        else if (line == "#") line.clear();
        text += line + "\n";
    }
    auto config = load_config(write("config.toml", text), store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(config->hotkeys, default_hotkeys());
}

}  // namespace
