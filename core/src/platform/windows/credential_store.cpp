#include "platform/credential_store.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/credential_manager.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <wincred.h>

#include <cstring>
#include <string_view>

namespace tolvane::platform {
namespace {

constexpr std::string_view not_utf16 = "The stored secret is not valid UTF-16";

std::string failure_text(DWORD code) {
    if (code == ERROR_NOT_FOUND) return "No matching entry found in secure storage";
    return io_error_text(static_cast<int>(code));
}

}  // namespace

// The secret is stored as UTF-16LE without a terminating zero; writing an
// existing credential replaces it.
std::expected<void, std::string> CredentialManagerStore::set_password(std::string_view user,
                                                                      std::string_view password) {
    std::wstring target = windows::to_wide(std::string(user) + "." + service_);
    std::wstring user_name = windows::to_wide(user);
    const std::wstring secret = windows::to_wide(password);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user_name.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(secret.data()));
    if (!::CredWriteW(&credential, 0)) return std::unexpected(failure_text(::GetLastError()));
    return {};
}

std::expected<std::string, std::string> CredentialManagerStore::get_password(std::string_view user) {
    const std::wstring target = windows::to_wide(std::string(user) + "." + service_);
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::unexpected(failure_text(::GetLastError()));
    // Another tool may have stored any bytes: what is not whole UTF-16 would
    // reach the broker as some other secret.
    const bool whole = found->CredentialBlobSize % sizeof(wchar_t) == 0;
    std::wstring secret(whole ? found->CredentialBlobSize / sizeof(wchar_t) : 0, L'\0');
    if (!secret.empty()) std::memcpy(secret.data(), found->CredentialBlob, secret.size() * sizeof(wchar_t));
    ::CredFree(found);
    if (!whole || !windows::is_valid_utf16(secret)) return std::unexpected(std::string(not_utf16));
    return windows::to_utf8(secret);
}

// The Credential Manager answers at once: it never asks the user anything.
std::unique_ptr<CredentialStore> make_credential_store(std::chrono::milliseconds) {
    return std::make_unique<CredentialManagerStore>("tolvane");
}

}  // namespace tolvane::platform
