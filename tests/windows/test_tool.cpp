// What the whole-program tests need of Windows that Python under wine cannot
// reach: the Windows-side environment of a run, arguments that are not valid
// UTF-16, the Credential Manager's entries and the system's error texts.
//
//   run [--set NAME=VALUE | --unset NAME]... -- PROGRAM ARG...
//       runs PROGRAM with the arguments as given (an argument "@u16:" followed
//       by hex UTF-16 units, e.g. "@u16:0063d800", is made of exactly those
//       units) and ends with its status; the standard handles are inherited
//   credential TARGET   the generic credential as JSON, or status 3 when absent
//   remember TARGET USER SECRET
//                       writes a generic credential of the program's form
//   forget TARGET...    deletes those generic credentials (absent ones are fine)
//   os-error CODE       the program's own text for the system error CODE
#include "platform/os_error.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <wincred.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using tolvane::platform::windows::to_utf8;

// The command line that CommandLineToArgvW and the C runtime split back into `argument`.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring decoded(const std::wstring& argument) {
    const std::wstring marker = L"@u16:";
    if (argument.rfind(marker, 0) != 0) return argument;
    std::wstring units;
    for (std::size_t i = marker.size(); i + 4 <= argument.size(); i += 4)
        units += static_cast<wchar_t>(std::wcstoul(argument.substr(i, 4).c_str(), nullptr, 16));
    return units;
}

int run(int argc, wchar_t** argv) {
    int i = 2;
    for (; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) {
        const std::wstring option = argv[i];
        if (i + 1 >= argc) return 2;
        const std::wstring value = argv[++i];
        if (option == L"--set") {
            const auto equals = value.find(L'=');
            if (equals == std::wstring::npos) return 2;
            ::SetEnvironmentVariableW(value.substr(0, equals).c_str(), decoded(value.substr(equals + 1)).c_str());
        } else if (option == L"--unset") {
            ::SetEnvironmentVariableW(value.c_str(), nullptr);
        } else {
            return 2;
        }
    }
    if (i + 1 >= argc) return 2;
    std::wstring line;
    for (int k = i + 1; k < argc; ++k) append_quoted(line, decoded(argv[k]));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(argv[i + 1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot start the program: %s\n", tolvane::platform::io_error_text(
                                                                    static_cast<int>(::GetLastError())).c_str());
        return 125;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

std::string hex(const BYTE* bytes, DWORD size) {
    std::string out;
    char pair[3];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// Names and texts here are ASCII, written by the tests themselves.
std::string json_string(const wchar_t* text) { return "\"" + (text != nullptr ? to_utf8(text) : std::string()) + "\""; }

int credential(const wchar_t* target) {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target, CRED_TYPE_GENERIC, 0, &found)) return 3;
    std::printf("{\"type\": %lu, \"target\": %s, \"user\": %s, \"persist\": %lu, \"blob\": \"%s\"}\n",
                static_cast<unsigned long>(found->Type), json_string(found->TargetName).c_str(),
                json_string(found->UserName).c_str(), static_cast<unsigned long>(found->Persist),
                hex(found->CredentialBlob, found->CredentialBlobSize).c_str());
    ::CredFree(found);
    return 0;
}

int remember(const wchar_t* target, const wchar_t* user, const wchar_t* secret) {
    std::wstring target_name = target;
    std::wstring user_name = user;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_name.data();
    credential.UserName = user_name.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.CredentialBlobSize = static_cast<DWORD>(std::wcslen(secret) * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(secret));
    return ::CredWriteW(&credential, 0) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring command = argv[1];
    if (command == L"run") return run(argc, argv);
    if (command == L"credential" && argc == 3) return credential(argv[2]);
    if (command == L"remember" && argc == 5) return remember(argv[2], argv[3], argv[4]);
    if (command == L"forget") {
        for (int i = 2; i < argc; ++i) ::CredDeleteW(argv[i], CRED_TYPE_GENERIC, 0);
        return 0;
    }
    if (command == L"os-error" && argc == 3) {
        std::printf("%s\n", tolvane::platform::io_error_text(std::wcstol(argv[2], nullptr, 10)).c_str());
        return 0;
    }
    return 2;
}
