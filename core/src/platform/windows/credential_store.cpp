#include "platform/credential_store.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/credential_manager.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <wincred.h>

#include <cstring>

namespace tolvane::platform {
namespace {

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
    std::wstring secret(found->CredentialBlobSize / sizeof(wchar_t), L'\0');
    if (!secret.empty()) std::memcpy(secret.data(), found->CredentialBlob, secret.size() * sizeof(wchar_t));
    ::CredFree(found);
    return windows::to_utf8(secret);
}

std::unique_ptr<CredentialStore> make_credential_store() { return std::make_unique<CredentialManagerStore>("tolvane"); }

}  // namespace tolvane::platform
