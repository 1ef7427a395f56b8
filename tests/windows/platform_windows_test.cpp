// The Windows side of the OS seam against the real system calls (run under wine here).
#include "platform/app_data.hpp"
#include "platform/file_system.hpp"
#include "platform/http_decode.hpp"
#include "platform/os_error.hpp"
#include "platform/std_streams.hpp"
#include "platform/windows/credential_manager.hpp"
#include "platform/windows/wide_text.hpp"
#include "text/utf8.hpp"
#include "tws/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tolvane;

// The system's own text for a code, as the program should quote it.
std::string system_text(DWORD code) {
    // FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER stores a pointer to a buffer it allocates
    // into its output argument, which is why the address of buffer is passed through the cast;
    // LocalFree below releases it, and IGNORE_INSERTS keeps any placeholders in the text literal.
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A zero length means the system has no text for the code; the empty result is what the
    // Winsock test checks for before it expects the program's own fallback words.
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // System messages end in a line break, so trailing CR, LF and spaces are stripped first; the
    // program's error text must be this stripped form followed by the " (os error N)" suffix.
    return platform::windows::to_utf8(text);
}

// default_config_path takes the environment reader as a callback and joins "tolvane\config.toml"
// with backslashes. A value already ending in either slash gets no second separator, forward
// slashes are kept, "." and ".." are not resolved, and UTF-8 passes through unchanged. An empty
// value gives the bare relative path.
TEST(WindowsAppData, JoinsAppDataWithBackslashes) {
    struct Case {
        const char* appdata;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Users\\a\\AppData\\Roaming", "C:\\Users\\a\\AppData\\Roaming\\tolvane\\config.toml"},
        {"C:\\data\\", "C:\\data\\tolvane\\config.toml"},
        {"C:/data/", "C:/data/tolvane\\config.toml"},
        {"C:/data", "C:/data\\tolvane\\config.toml"},
        {"", "tolvane\\config.toml"},
        {"D:\\x\\..\\.\\y", "D:\\x\\..\\.\\y\\tolvane\\config.toml"},
        {"C:\\Bj\xC3\xB6rn", "C:\\Bj\xC3\xB6rn\\tolvane\\config.toml"},
    };
    for (const Case& c : cases) {
        // The lambda ignores the variable name it is asked for and returns the case's value, so
        // each case controls exactly what the function sees.
        const auto path = platform::default_config_path([&](const char*) { return c.appdata; });
        ASSERT_TRUE(path) << c.appdata;
        EXPECT_EQ(*path, c.expected);
    }
    // A null result and the escaped-byte value are both refused with one and the same message, so
    // the caller cannot tell the two apart.
    for (const char* refused : {static_cast<const char*>(nullptr), "C:\\\xED\xA0\x80"}) {
        const auto path = platform::default_config_path([&](const char*) { return refused; });
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error(), "Cannot determine APPDATA directory");
    }
}

// to_utf8 does not fail or substitute on a lone surrogate, whether it stands mid-string or at the
// end; it yields bytes that is_valid_utf8 rejects, so later checks can still see that the text was
// not valid Unicode.
TEST(WindowsWideText, LoneSurrogateBecomesInvalidUtf8) {
    EXPECT_EQ(platform::windows::to_utf8(L"a\u00e9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    const std::wstring lone = {L'a', static_cast<wchar_t>(0xD800), L'b'};
    EXPECT_FALSE(is_valid_utf8(platform::windows::to_utf8(lone)));
    const std::wstring trailing_high = {L'a', static_cast<wchar_t>(0xDBFF)};
    EXPECT_FALSE(is_valid_utf8(platform::windows::to_utf8(trailing_high)));
    // For valid input to_wide is the inverse of the conversion above, including the character
    // outside the BMP that needs a surrogate pair.
    EXPECT_EQ(platform::windows::to_wide("a\xC3\xA9\xF0\x9F\x98\x80"), L"a\u00e9\U0001F600");
}

TEST(WindowsCredentialManager, EntryHasTheExactForm) {
    // The process id in the service name keeps concurrent runs from writing to each other's
    // entries.
    const std::string service = "tolvane-test-" + std::to_string(::GetCurrentProcessId());
    platform::CredentialManagerStore store(service);
    ASSERT_TRUE(store.set_password("password", "first"));
    // The second write succeeds over the existing entry, and the blob checked below holds only
    // this second secret.
    ASSERT_TRUE(store.set_password("password", "p\xC3\xA4ss"));  // replaces the secret

    // The target name has the form "<entry>.<service>", and the UserName field holds the entry
    // alone.
    const std::wstring target = platform::windows::to_wide("password." + service);
    PCREDENTIALW found = nullptr;
    ASSERT_TRUE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found));
    EXPECT_EQ(found->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(std::wstring(found->TargetName), target);
    EXPECT_EQ(std::wstring(found->UserName), L"password");
    EXPECT_EQ(found->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    // Each of the four characters takes two bytes, low byte first, so the blob is 8 bytes; the
    // size check guards the memcmp from reading past a shorter blob.
    const unsigned char expected[] = {'p', 0, 0xE4, 0, 's', 0, 's', 0};  // UTF-16LE, no terminating zero
    ASSERT_EQ(found->CredentialBlobSize, sizeof expected);
    EXPECT_EQ(std::memcmp(found->CredentialBlob, expected, sizeof expected), 0);
    ::CredFree(found);

    // get_password turns the stored UTF-16 back into the same UTF-8, and an entry that was never
    // written yields the text error rather than an empty string.
    EXPECT_EQ(store.get_password("password"), "p\xC3\xA4ss");
    const auto missing = store.get_password("username");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No matching entry found in secure storage");
    ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
}

// Each blob is written straight through CredWriteW under the target and user name the store uses,
// bypassing set_password, and then read back through get_password for both entry names.
TEST(WindowsCredentialManager, StoredBytesAreReadBackAsStoredOrRefused) {
    // Blobs as another tool may have stored them, byte for byte.
    struct Case {
        const char* name;
        std::vector<unsigned char> blob;
        // std::nullopt means the read must fail with the UTF-16 error text. A value means it must
        // succeed with exactly these bytes; for example, the "valid pair" blob decodes to 'a'
        // followed by one four-byte UTF-8 sequence.
        std::optional<std::string> read;  // nothing: refused
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"valid pair", {'a', 0, 0x3D, 0xD8, 0x00, 0xDE}, "a\xF0\x9F\x98\x80"},
        {"U+0000 inside, kept as Linux keeps it", {'a', 0, 0, 0, 'b', 0}, std::string("a\0b", 3)},
        {"odd length", {'p', 0, 'w', 0, 'x'}, std::nullopt},
        {"UTF-8 bytes of odd length", {'p', 0xC3, 0xA4}, std::nullopt},
        {"lone high at the end", {'a', 0, 0x00, 0xD8}, std::nullopt},
        {"lone high before a letter", {0x00, 0xD8, 'b', 0}, std::nullopt},
        {"lone low", {'a', 0, 0x00, 0xDC, 'b', 0}, std::nullopt},
        {"reversed pair", {0x00, 0xDE, 0x3D, 0xD8}, std::nullopt},
        {"two highs", {0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}, std::nullopt},
    };
    const std::string service = "tolvane-test-raw-" + std::to_string(::GetCurrentProcessId());
    platform::CredentialManagerStore store(service);
    for (const Case& c : cases) {
        for (const char* entry : {"username", "password"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + entry);
            std::wstring target = platform::windows::to_wide(std::string(entry) + "." + service);
            std::wstring user_name = platform::windows::to_wide(entry);
            // The blob and both names are non-const copies because the CREDENTIALW fields are
            // non-const pointers.
            std::vector<unsigned char> blob = c.blob;
            CREDENTIALW credential{};
            credential.Type = CRED_TYPE_GENERIC;
            credential.TargetName = target.data();
            credential.UserName = user_name.data();
            credential.Persist = CRED_PERSIST_ENTERPRISE;
            credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
            // A zero-length blob is written with a null pointer, and the "empty" case expects it
            // to read back as an empty string, not as a refusal.
            credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
            ASSERT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
            const auto read = store.get_password(entry);
            if (c.read) {
                EXPECT_EQ(read, *c.read);
            } else {
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error(), "The stored secret is not valid UTF-16");
            }
            ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
        }
    }
}

TEST(WindowsOsError, SystemTextWithoutLineBreakAndFallback) {
    // For each code, io_error_text must quote the stripped system text and append the code in
    // decimal, with no CR or LF left anywhere in the result.
    for (const DWORD code : {2ul, 5ul, 32ul, 10054ul, 10061ul}) {
        const std::string text = platform::io_error_text(static_cast<int>(code));
        EXPECT_EQ(text, system_text(code) + " (os error " + std::to_string(code) + ")");
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
    // A code the system has no text for falls back to "Unknown error" followed by the decimal
    // value, which is then repeated in the suffix.
    EXPECT_EQ(platform::io_error_text(0x2000ABCD), "Unknown error 536914893 (os error 536914893)");
}

// The Winsock codes of a failing connection have words even where the system
// has none for them (wine): those of the Linux build for the matching errno.
TEST(WindowsOsError, WinsockCodesOfAConnectionHaveTexts) {
    // Under wine system_text returns empty for these codes, so the expectation switches to the
    // fallback; on a system that has text, that text is expected instead.
    const std::vector<std::pair<DWORD, std::string>> cases{
        {WSAETIMEDOUT, "Connection timed out"},       {WSAEHOSTDOWN, "Host is down"},
        {WSAEHOSTUNREACH, "No route to host"},        {WSAENETDOWN, "Network is down"},
        {WSAENETUNREACH, "Network is unreachable"},   {WSAECONNABORTED, "Software caused connection abort"},
    };
    for (const auto& [code, fallback] : cases) {
        SCOPED_TRACE(code);
        const std::string system = system_text(code);
        EXPECT_EQ(platform::io_error_text(static_cast<int>(code)),
                  (system.empty() ? fallback : system) + " (os error " + std::to_string(code) + ")");
    }
}

// A redirected stream gets the UTF-8 bytes as they are; a missing handle fails the write.
TEST(WindowsStdStreams, RedirectedWriteKeepsBytesAndMissingHandleFails) {
    // Standard output is pointed at a plain file, so is_terminal must report false and write_all
    // must pass the UTF-8 bytes through without conversion.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / L"tolvane_stream_test.txt";
    const HANDLE original = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, handle);
    EXPECT_FALSE(platform::is_terminal(platform::StdStream::Output));
    // write_all returns 0 on success and a nonzero value when the handle is null, as the next
    // write checks.
    EXPECT_EQ(platform::write_all(platform::StdStream::Output, "caf\xC3\xA9\n"), 0);
    ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    EXPECT_NE(platform::write_all(platform::StdStream::Output, "x"), 0);
    ::SetStdHandle(STD_OUTPUT_HANDLE, original);
    ::CloseHandle(handle);
    // The file is read back in binary mode, so any byte change such as a CR inserted before the LF
    // would show up in the comparison.
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "caf\xC3\xA9\n");
    in.close();
    std::filesystem::remove(file);
}

TEST(WindowsFileSystem, ReplaceKeepsTextAndLeavesNoTemporaryFile) {
    // The é in the folder name makes every call below handle a non-ASCII path after the to_utf8
    // conversion; remove_all first clears anything left from an earlier run.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / L"tolvane_fs_test_\u00e9";
    std::filesystem::remove_all(folder);
    const std::string path = platform::windows::to_utf8((folder / L"sub" / L"config.toml").native());
    // create_parent_folders makes both the test folder and "sub", and the file itself must not
    // exist yet.
    ASSERT_TRUE(platform::create_parent_folders(path));
    EXPECT_FALSE(platform::path_exists(path));
    // Passing nullptr means no open handle to the target is involved in this first write.
    ASSERT_TRUE(platform::replace_file(path, "old", nullptr));
    EXPECT_TRUE(platform::path_exists(path));
    auto opened = platform::open_existing_for_write(path);
    // The result must succeed and hold a non-null file; both are checked before it is
    // dereferenced.
    ASSERT_TRUE(opened && *opened);
    EXPECT_TRUE((*opened)->is_regular());
    EXPECT_EQ((*opened)->link_count(), 1u);
    // With the target held open, replace_file either succeeds or reports folder_refused, and in
    // the refused case the text is written through the open handle instead.
    const auto replaced = platform::replace_file(path, "new text", &**opened);
    if (!replaced) {
        // Refused over an open file: the caller then rewrites in place.
        EXPECT_TRUE(replaced.error().folder_refused) << replaced.error().text;
        ASSERT_TRUE((*opened)->rewrite_in_place("new text"));
    }
    // The handle is closed before reading, so read_file sees the final content.
    opened->reset();
    EXPECT_EQ(platform::read_file(path, 1000), "new text");
    // Exactly one entry in "sub" shows that neither path, replacing the file or rewriting it in
    // place, left a temporary file behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / L"sub")) ++entries;
    EXPECT_EQ(entries, 1);
    const auto missing = platform::read_file(path + ".none", 1000);
    ASSERT_FALSE(missing);
    // A missing file's error text must equal io_error_text for the same system code, so file
    // errors and OS errors read alike.
    EXPECT_EQ(missing.error().text, platform::io_error_text(ERROR_FILE_NOT_FOUND));
    std::filesystem::remove_all(folder);
}

TEST(WindowsFileSystem, ReplacesThroughEveryFormOfPathATraderTypes) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / L"tolvane_fs_forms";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory is moved into the folder so that the three relative forms and the
    // absolute forward-slash form all name the same file.
    std::filesystem::current_path(folder);
    std::string slashed = platform::windows::to_utf8(folder.native());
    for (char& c : slashed)
        if (c == '\\') c = '/';
    for (const std::string& path : {std::string("config.toml"), std::string("./config.toml"), std::string(".\\config.toml"),
                                   slashed + "/config.toml"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(platform::replace_file(path, "old", nullptr));
        auto opened = platform::open_existing_for_write(path);
        ASSERT_TRUE(opened && *opened);
        const auto replaced = platform::replace_file(path, "new " + path, &**opened);
        // The streamed error text is evaluated only when the assertion fails, and it can fail only
        // when replaced holds an error, so error() is never read from a success.
        ASSERT_TRUE(replaced || replaced.error().folder_refused) << replaced.error().text;
        if (!replaced) {
            ASSERT_TRUE((*opened)->rewrite_in_place("new " + path));
        }
        opened->reset();
        EXPECT_EQ(platform::read_file(path, 1000), "new " + path);
        // The file is removed after each form, so every iteration starts again from a file that
        // does not exist.
        std::filesystem::remove(folder / L"config.toml");
    }
    // The previous working directory is restored before remove_all, so the folder is not left as
    // the current directory.
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);
}

// The brotli and zstd decoders linked into the program, reached through the
// decoding that both systems share: the reply cap and the zstd window bound hold.
TEST(WindowsReplyDecoders, LinkedDecodersUndoBrotliAndZstdWithinTheCap) {
    using namespace std::string_view_literals;
    const std::string json = "{\"greeting\":\"hello\"}";
    // Made with the Linux machine's encoders: the text above; 11 MiB of zeros
    // (brotli); 128 KiB of zeros, one zstd frame, sent 88 times over.
    const std::string br(
        "\x8b\x09\x80\x7b\x22\x67\x72\x65\x65\x74\x69\x6e\x67\x22\x3a\x22\x68\x65\x6c\x6c\x6f\x22\x7d\x03"sv);
    const std::string br_bomb("\xcb\xff\xff\x3f\x00\x24\x00\xe2\xb1\x40\x72\xef\xff\xf2\xff\xff\x05\x80\x04\x40\x1c"
                              "\x16\x80\xee\xfd\x0b"sv);
    const std::string zst("\x28\xb5\x2f\xfd\x20\x14\xa1\x00\x00\x7b\x22\x67\x72\x65\x65\x74\x69\x6e\x67\x22\x3a\x22"
                          "\x68\x65\x6c\x6c\x6f\x22\x7d"sv);
    const std::string zeros_frame(
        "\x28\xb5\x2f\xfd\xa0\x00\x00\x02\x00\x55\x00\x00\x10\x00\x00\x01\x00\xfb\xff\x39\xc0\x02"sv);
    std::string zstd_bomb;
    // 88 frames of 128 KiB each come to 11264 KiB, more than the 10240 KiB cap, even though no
    // single frame comes near the cap.
    for (int i = 0; i < 88; ++i) zstd_bomb += zeros_frame;
    // A frame header asking for a 128 MiB window, then one byte.
    const std::string huge_window("\x28\xb5\x2f\xfd\x00\x88\x0b\x00\x00\x00"sv);
    struct Case {
        const char* name;
        std::string body;
        const char* coding;
        std::string decoded;  // when it decodes
        std::string error;    // the start of the text, when not
    };
    // 10485760 bytes is 10 × 1024 × 1024, the cap that both bombs must hit before they are fully
    // expanded.
    const std::string too_large = "reply body larger than 10485760 bytes";
    const std::vector<Case> cases{
        {"br", br, "br", json, ""},
        {"zstd", zst, "zstd", json, ""},
        {"zstd_two_frames", zst + zst, "zstd", json + json, ""},
        {"br_bomb", br_bomb, "br", "", too_large},
        {"zstd_bomb", zstd_bomb, "zstd", "", too_large},
        {"zstd_huge_window", huge_window, "zstd", "",
         "compressed reply body does not decode: Frame requires too much memory for decoding"},
        {"br_garbage", "\xff\xff\xff\xff not brotli", "br", "", "compressed reply body does not decode: "},
        {"zstd_garbage", "not zstd at all", "zstd", "", "compressed reply body does not decode: "},
        {"br_truncated", br.substr(0, 12), "br", "", "compressed reply body is truncated"},
        {"zstd_truncated", zst.substr(0, 15), "zstd", "", "compressed reply body is truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // decode_body picks the decoder from the Content-Encoding header; the two-argument form
        // uses the decoders linked into the program.
        const auto decoded = platform::http_detail::decode_body(c.body, {{"Content-Encoding", c.coding}});
        if (c.error.empty()) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_EQ(*decoded, c.decoded);
        } else {
            ASSERT_FALSE(decoded.has_value());
            // Only the prefix is compared, because the decoder's own detail follows the colon and
            // may vary.
            EXPECT_TRUE(decoded.error().starts_with(c.error)) << decoded.error();
        }
    }
    // Only the linked decoders are there to be found.
    const platform::http_detail::DecoderLibraries other{"brotlidec.dll", "libzstd.dll"};
    // When given library names through the third argument, decode_body reports the brotli one as
    // unavailable with this exact text instead of looking the library up.
    EXPECT_EQ(platform::http_detail::decode_body("x", {{"Content-Encoding", "br"}}, other).error(),
              "brotli decoder unavailable: brotlidec.dll: not linked into this program");
}

TEST(WindowsTwsSocket, RefusedConnectGivesTheWinsockError) {
    WSADATA data{};
    // Winsock 2.2 must be started before any socket call here, and WSACleanup at the end balances
    // it.
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    // A port that was free a moment ago, with nothing listening on it now.
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The value-initialised address has port 0, so bind takes a free loopback port that
    // getsockname then reads back.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is converted from network byte order before it is closed and reused as text.
    const int port = ntohs(address.sin_port);
    ::closesocket(probe);

    // Not about timing: a deadline that a loaded machine does not reach.
    const auto connected = tws::detail::Socket::connect("127.0.0.1:" + std::to_string(port),
                                                        std::chrono::steady_clock::now() + std::chrono::seconds(30),
                                                        std::chrono::milliseconds(30000));
    ASSERT_FALSE(connected);
    // The connection error must carry the system's own text for the refused code with the usual
    // suffix, and set the refused flag as well.
    EXPECT_EQ(connected.error().message, system_text(10061) + " (os error 10061)");
    EXPECT_TRUE(connected.error().refused);
    ::WSACleanup();
}

}  // namespace
