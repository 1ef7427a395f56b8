// The Windows file system as the configuration uses it: paths of any length,
// a replace stopped halfway, and links (run under wine here).
#include "config/load.hpp"
#include "platform/file_system.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/file_replace.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/memory_credential_store.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tolvane;
namespace fs = std::filesystem;
using platform::windows::to_utf8;

using FakeStore = tolvane::testing::MemoryCredentialStore;

// A configuration with a username and password in [broker]; loading it moves both into the
// credential store, which is the 2 secrets the long-path test counts.
const std::string with_credentials =
    "[broker]\nbase_url = \"https://x\"\nusername = \"alice\"\npassword = \"s3cret\"\n\n[account]\nid = \"A1\"\n";
// The text the load must leave at the start of the file: no credentials, plus the broker_type,
// allow_live and [tui] entries that the rewrite writes.
const std::string rewritten =
    "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://x\"\n\n[account]\nid = \"A1\"\nallow_live = false\n\n"
    "[tui]\nrefresh_ms = 100\n";

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode so the bytes land unchanged, with no newline translation.
void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Names in the native wide form, in the order the directory iterator gives them.
std::vector<std::wstring> names_in(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
    return names;
}

// A test folder under the temporary directory, emptied first of anything a previous run left; the
// error_code overloads make a failed removal silent.
class Folder {
public:
    explicit Folder(const wchar_t* name) : path_(fs::temp_directory_path() / name) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string utf8(const wchar_t* name) const { return to_utf8((path_ / name).native()); }

private:
    fs::path path_;
};

TEST(WindowsLongPath, SystemFormOfEveryPathATraderTypes) {
    const Folder folder(L"tolvane_fs_form");
    const fs::path before = fs::current_path();
    // The relative cases resolve against the current folder, so it is moved into the test folder
    // and put back after the loop.
    fs::current_path(folder.path());
    const std::wstring here = folder.path().native();
    const std::wstring up = folder.path().parent_path().native();
    // A single 300-character folder name, longer than the 260-character limit on its own.
    const std::wstring deep(300, L'd');
    struct Case {
        std::string given;
        std::wstring system;
    };
    const Case cases[] = {
        {"config.toml", LR"(\\?\)" + here + LR"(\config.toml)"},
        {".\\sub/config.toml", LR"(\\?\)" + here + LR"(\sub\config.toml)"},
        {"..\\config.toml", LR"(\\?\)" + up + LR"(\config.toml)"},
        {"C:\\tolvane\\config.toml", LR"(\\?\C:\tolvane\config.toml)"},
        {"C:/tolvane/./old/../config.toml", LR"(\\?\C:\tolvane\config.toml)"},
        {"\\\\server\\share\\tolvane\\config.toml", LR"(\\?\UNC\server\share\tolvane\config.toml)"},
        {"//server/share/x/../config.toml", LR"(\\?\UNC\server\share\config.toml)"},
        {"\\\\?\\C:\\a\\..\\kept as given", LR"(\\?\C:\a\..\kept as given)"},
        {"\\\\?\\UNC\\server\\share\\config.toml", LR"(\\?\UNC\server\share\config.toml)"},
        {"\\\\.\\pipe\\tolvane", LR"(\\.\pipe\tolvane)"},
        {"C:\\" + to_utf8(deep) + "\\config.toml", LR"(\\?\C:\)" + deep + LR"(\config.toml)"},
        {"C:\\caf\xc3\xa9\\config.toml", L"\\\\?\\C:\\caf\u00e9\\config.toml"},
        {"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(platform::windows::system_path(c.given), c.system);
    }
    fs::current_path(before);

    const std::pair<std::wstring, std::wstring> shown[] = {
        {LR"(\\?\C:\tolvane\config.toml)", LR"(C:\tolvane\config.toml)"},
        {LR"(\\?\UNC\server\share\config.toml)", LR"(\\server\share\config.toml)"},
        {LR"(C:\tolvane\config.toml)", LR"(C:\tolvane\config.toml)"},
    };
    for (const auto& [given, plain] : shown) EXPECT_EQ(platform::windows::without_long_prefix(given), plain);
}

// Removes a file and the folders above it up to `top`, through their system
// form: std::filesystem here is held to 260 characters.
void remove_upwards(std::wstring path, std::size_t top) {
    ::DeleteFileW(path.c_str());
    // Each pass cuts the path at its last backslash and removes that folder, stopping once the cut
    // is at or before `top`, so the test folder itself stays for Folder to remove; a folder that
    // is not empty is not removed.
    for (std::size_t cut = path.find_last_of(L'\\'); cut != std::wstring::npos && cut > top;
         cut = path.find_last_of(L'\\')) {
        path.resize(cut);
        ::RemoveDirectoryW(path.c_str());
    }
}

TEST(WindowsFileSystem, ConfigurationAtAPathOfAnyLength) {
    const Folder folder(L"tolvane_fs_long");
    // Over 260 characters, named with forward slashes as a trader may type it.
    std::string path = folder.utf8(L"");
    // Four folders of 100 characters each, named with a..d, which with the rest takes the path
    // past 400 characters.
    for (int i = 0; i < 4; ++i) path += "/" + std::string(100, static_cast<char>('a' + i));
    path += "/tolvane/config.toml";
    ASSERT_GT(path.size(), 400u);
    // The length of the test folder's system form, so the cleanup climbs no higher than that
    // folder.
    const std::size_t top = platform::windows::system_path(folder.utf8(L"")).size();
    // Its destructor runs however the test ends, including an ASSERT that returns early.
    struct Cleanup {
        std::wstring file;
        std::size_t top;
        ~Cleanup() { remove_upwards(file, top); }
    } cleanup{platform::windows::system_path(path), top};

    // Parents first, then replace_file with no open handle creates the file; resolve_write_target
    // gives the path back unchanged because no link is on the way.
    ASSERT_TRUE(platform::create_parent_folders(path));
    EXPECT_FALSE(platform::path_exists(path));
    ASSERT_TRUE(platform::replace_file(path, with_credentials, nullptr));
    EXPECT_TRUE(platform::path_exists(path));
    EXPECT_EQ(platform::resolve_write_target(path), path);

    // The load reads it, moves the credentials out and rewrites it where it read it.
    FakeStore store;
    auto config = load_config(path, store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(store.secrets.size(), 2u);
    // The read is capped at 1u << 20, that is 1048576 bytes.
    const auto text = platform::read_file(path, 1u << 20);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(rewritten)) << *text;
    // Nothing left beside it: no temporary file, no backup.
    std::wstring pattern = platform::windows::system_path(path);
    // The trailing "config.toml" becomes "*" so that Win32 lists everything beside the file;
    // std::filesystem cannot reach this path.
    pattern.replace(pattern.size() - std::wstring_view(L"config.toml").size(), std::wstring::npos, L"*");
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names;
    do {
        // The search also returns the . and .. entries, which are not files the replace left.
        if (std::wstring_view(found.cFileName) != L"." && std::wstring_view(found.cFileName) != L"..")
            names.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    EXPECT_EQ(names, std::vector<std::wstring>{L"config.toml"});
}

// What ReplaceFileW leaves when it stops, set up by a stand-in for it.
enum class Stop {
    nothing_moved,     // the old file still under its name
    old_gone,          // the old file deleted, no backup kept
    // From here on the order matters: stopped_replace moves the old file to the backup name for
    // each value at or after old_to_backup, so the last three also leave a backup.
    old_to_backup,     // the old file under the backup name
    name_taken,        // ... and another file put under the target's name
    name_blocked,      // ... and a folder put there, which no file can replace
    replacement_held,  // ... and the replacement held open, so it cannot be moved
};

Stop stop;
unsigned long stop_code;
// Left open by the replacement_held case; the test closes it after the replace is done.
HANDLE held = INVALID_HANDLE_VALUE;

// Installed through set_replace_primitive; it does only part of a replace and then returns
// stop_code as if ReplaceFileW had failed with that code.
unsigned long stopped_replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    if (stop == Stop::old_gone) {
        // Moving the old file aside before deleting it leaves nothing under its name and no
        // backup.
        const std::wstring aside = std::wstring(replaced) + L".aside";
        ::MoveFileW(replaced, aside.c_str());
        ::DeleteFileW(aside.c_str());
    }
    if (stop >= Stop::old_to_backup) ::MoveFileW(replaced, backup);
    if (stop == Stop::name_taken) {
        // CREATE_NEW puts a fresh 17-byte file under the target's name, where the old file was
        // before it moved to the backup name.
        const HANDLE other = ::CreateFileW(replaced, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD written = 0;
        ::WriteFile(other, "another program's", 17, &written, nullptr);
        ::CloseHandle(other);
    }
    if (stop == Stop::name_blocked) ::CreateDirectoryW(replaced, nullptr);
    if (stop == Stop::replacement_held)
        held = ::CreateFileW(replacement, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return stop_code;
}

TEST(WindowsFileSystem, ReplaceStoppedHalfwayLeavesTheOldOrTheNewText) {
    struct Case {
        Stop stop;
        unsigned long code;
        const char* after;  // under the file's name; nullptr: no file there
        bool replaced;
        bool folder_refused;
        bool only_the_file_left;
    };
    // For example, old_to_backup with ERROR_UNABLE_TO_MOVE_REPLACEMENT must still succeed with
    // "new" under the name and no other file left, while replacement_held must fail with "old"
    // still under the name and other files beside it.
    const Case cases[] = {
        {Stop::nothing_moved, ERROR_UNABLE_TO_REMOVE_REPLACED, "old", false, true, true},
        {Stop::nothing_moved, ERROR_UNABLE_TO_MOVE_REPLACEMENT, "old", false, false, true},
        {Stop::nothing_moved, ERROR_SHARING_VIOLATION, "old", false, true, true},
        {Stop::old_gone, ERROR_UNABLE_TO_MOVE_REPLACEMENT, "new", true, false, true},
        {Stop::old_to_backup, ERROR_UNABLE_TO_MOVE_REPLACEMENT, "new", true, false, true},
        {Stop::old_to_backup, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, "new", true, false, true},
        {Stop::name_taken, ERROR_UNABLE_TO_MOVE_REPLACEMENT, "new", true, false, true},
        {Stop::replacement_held, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, "old", false, false, false},
        {Stop::name_blocked, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, nullptr, false, false, false},
    };
    // The system primitive is kept so it can be put back after the last case.
    const platform::windows::ReplacePrimitive system = platform::windows::set_replace_primitive(&stopped_replace);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "stop " << static_cast<int>(c.stop) << ", code " << c.code);
        const Folder folder(L"tolvane_fs_stop");
        const std::string path = folder.utf8(L"config.toml");
        put(folder.path() / L"config.toml", "old");
        stop = c.stop;
        stop_code = c.code;
        {
            // The open handle to the old file is passed to replace_file; the inner scope closes it
            // before the files are checked.
            auto old = platform::open_existing_for_write(path);
            ASSERT_TRUE(old && *old);
            const auto result = platform::replace_file(path, "new", &**old);
            ASSERT_EQ(result.has_value(), c.replaced) << (result ? "" : result.error().text);
            if (!result) {
                EXPECT_TRUE(result.error().text.starts_with("cannot replace " + path + ": " +
                                                            platform::io_error_text(static_cast<int>(c.code))))
                    << result.error().text;
                EXPECT_EQ(result.error().folder_refused, c.folder_refused);
            }
        }
        // Closing the held handle lets the folder be removed; exchange also resets the global for
        // the next case.
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
        if (c.after) {
            EXPECT_EQ(bytes_of(folder.path() / L"config.toml"), c.after);
        }
        if (c.only_the_file_left) {
            EXPECT_EQ(names_in(folder.path()), std::vector<std::wstring>{L"config.toml"});
        }
        // Whatever is not under the name is kept beside it, never lost.
        std::vector<std::string> texts;
        // Folders are skipped, such as the one name_blocked puts under the file's name.
        for (const std::wstring& name : names_in(folder.path()))
            if (!fs::is_directory(folder.path() / name)) texts.push_back(bytes_of(folder.path() / name));
        EXPECT_TRUE(std::ranges::count(texts, "old") + std::ranges::count(texts, "new") >= 1);
        if (c.stop == Stop::name_blocked) {
            // In the name_blocked case, two files must survive beside the blocking folder.
            EXPECT_EQ(texts.size(), 2u);
        }
    }
    platform::windows::set_replace_primitive(system);
}

// Links made for a test and removed before what they lead to: a Windows link
// where the system makes one, else (wine) a Unix link, which wine shows as the
// file it leads to.
class Links {
public:
    // The lookup finds wine_get_unix_file_name only under wine; elsewhere it is null, and make
    // then gives up whenever the system makes no link.
    Links() {
        unix_name_ = reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    }
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;
    // Windows links are removed one at a time; Unix links are removed together by one rm -f, and
    // then the destructor waits for each to disappear, since wine does not wait for the Unix
    // program.
    ~Links() {
        std::wstring unix_links;
        for (const auto& [link, folder, windows] : made_) {
            if (!windows) unix_links += L" \"" + unix_text(link) + L"\"";
            else if (folder) ::RemoveDirectoryW(link.c_str());
            else ::DeleteFileW(link.c_str());
        }
        // Nothing to wait for when there were no Unix links or rm could not be started.
        if (unix_links.empty() || !run_unix(L"Z:\\bin\\rm -f" + unix_links)) return;
        for (const auto& [link, folder, windows] : made_)
            if (!windows) visible_within(link, false);
    }

    // A Windows link counts only if the entry it makes reads back as a reparse point; otherwise,
    // under wine, ln -s makes a Unix link.
    bool make(const fs::path& link, const fs::path& target, bool folder) {
        const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
            const DWORD attributes = ::GetFileAttributesW(link.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                made_.push_back({link, folder, true});
                return true;
            }
        }
        if (unix_name_ == nullptr) return false;
        if (!run_unix(L"Z:\\bin\\ln -s \"" + unix_text(target) + L"\" \"" + unix_text(link) + L"\"")) return false;
        // The link is recorded before the visibility check, so the destructor removes it even when
        // it never appears.
        made_.push_back({link, folder, false});
        return visible_within(link, true);
    }

private:
    using UnixName = char*(CDECL*)(const wchar_t*);
    struct Made {
        fs::path link;
        bool folder;
        bool windows;
    };

    // The wine function returns a buffer from the process heap, freed here after conversion; a
    // null result becomes an empty path.
    std::wstring unix_text(const fs::path& path) const {
        char* name = unix_name_(path.c_str());
        std::wstring text = platform::windows::to_wide(name ? name : "");
        ::HeapFree(::GetProcessHeap(), 0, name);
        return text;
    }
    // It starts the process and closes both handles without waiting, so true means only that the
    // command started.
    static bool run_unix(std::wstring command) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            return false;
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return true;
    }
    // Wine does not wait for a Unix program: watch for its effect instead.
    static bool visible_within(const fs::path& link, bool visible) {
        // 200 looks 50 ms apart: up to about 10 seconds.
        for (int i = 0; i < 200; ++i) {
            if ((::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) == visible) return true;
            ::Sleep(50);
        }
        return false;
    }

    UnixName unix_name_;
    std::vector<Made> made_;
};

TEST(WindowsFileSystem, ConfigurationReachedThroughALinkIsRewrittenWhereItLives) {
    const Folder folder(L"tolvane_fs_link");
    fs::create_directories(folder.path() / L"real");
    fs::create_directories(folder.path() / L"profile");
    const fs::path target = folder.path() / L"real" / L"config.toml";
    put(target, with_credentials);
    const fs::path link = folder.path() / L"profile" / L"config.toml";
    const fs::path folder_link = folder.path() / L"linked";
    Links links;
    // The test is skipped unless both a file link and a folder link can be made.
    if (!links.make(link, target, false) || !links.make(folder_link, folder.path() / L"real", true))
        GTEST_SKIP() << "this system makes no links";

    // Named as the system names the file itself.
    for (const fs::path& path : {link, folder_link / L"config.toml"}) {
        const auto resolved = platform::resolve_write_target(to_utf8(path.native()));
        ASSERT_TRUE(resolved) << resolved.error();
        const std::wstring wide = platform::windows::to_wide(*resolved);
        EXPECT_FALSE(wide.starts_with(LR"(\\?\)")) << *resolved;
        // fs::equivalent compares the files themselves, not the spelling of the paths.
        EXPECT_TRUE(fs::equivalent(wide, target)) << *resolved;
        EXPECT_TRUE(wide.ends_with(LR"(\real\config.toml)")) << *resolved;
    }

    // The password goes out of the file it is in, not out of a copy that replaced the link.
    FakeStore store;
    auto config = load_config(to_utf8(link.native()), store);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_TRUE(bytes_of(target).starts_with(rewritten)) << bytes_of(target);
    // The link still reads the target's bytes, so it was not replaced by a separate file.
    EXPECT_EQ(bytes_of(link), bytes_of(target));
    // Nothing beside the real file: the rewrite left no temporary file or backup.
    EXPECT_EQ(names_in(folder.path() / L"real"), std::vector<std::wstring>{L"config.toml"});
}

// Without a link on the way, resolve_write_target returns the path exactly as typed, whether it is
// relative, written with slashes, or names a file or folder that does not exist.
TEST(WindowsFileSystem, PathWithoutALinkIsWrittenAsGiven) {
    const Folder folder(L"tolvane_fs_plain");
    put(folder.path() / L"config.toml", "x");
    const fs::path before = fs::current_path();
    fs::current_path(folder.path());
    std::string slashed = folder.utf8(L"config.toml");
    // The same file, named with forward slashes.
    std::ranges::replace(slashed, '\\', '/');
    for (const std::string& path : {std::string("config.toml"), std::string(".\\config.toml"), slashed,
                                    folder.utf8(L"missing.toml"), folder.utf8(L"missing\\config.toml")})
        EXPECT_EQ(platform::resolve_write_target(path), path);
    // The current folder is restored for the tests that follow.
    fs::current_path(before);
}

}  // namespace
