#include "platform/file_system.hpp"

#include "platform/os_error.hpp"
#include "platform/secure_random.hpp"
#include "platform/windows/file_replace.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace tolvane::platform {

namespace fs = std::filesystem;

struct OpenFile::Handle {
    Handle(HANDLE file, std::string name, const BY_HANDLE_FILE_INFORMATION& metadata, bool disk)
        : handle(file), path(std::move(name)), info(metadata), on_disk(disk) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { ::CloseHandle(handle); }

    HANDLE handle;
    std::string path;
    BY_HANDLE_FILE_INFORMATION info;
    bool on_disk;
};

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (valid()) ::CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

int last_error() { return static_cast<int>(::GetLastError()); }

std::unexpected<std::string> os_failure(const std::string& what, int code) {
    return std::unexpected(what + ": " + io_error_text(code));
}

// Writes all of `bytes`; 0 or the error code.
int write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
        bytes.remove_prefix(written);
    }
    return 0;
}

std::string utf8_path(const fs::path& path) { return windows::to_utf8(path.native()); }

unsigned long system_replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    if (::ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) return 0;
    return ::GetLastError();
}

windows::ReplacePrimitive replace_primitive = &system_replace;

bool is_folder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The length of the root of a system path: \\?\C:\ or \\?\UNC\server\share\.
std::size_t root_length(const std::wstring& path) {
    if (path.starts_with(LR"(\\?\UNC\)")) {
        const std::size_t server_end = path.find(L'\\', 8);
        if (server_end == std::wstring::npos) return path.size();
        const std::size_t share_end = path.find(L'\\', server_end + 1);
        return share_end == std::wstring::npos ? path.size() : share_end + 1;
    }
    if (path.starts_with(LR"(\\?\)") && path.size() >= 7 && path[5] == L':') return 7;
    return 0;
}

// Creates `folder` and the missing ones above it; 0 or the error code.
DWORD make_folders(const std::wstring& folder) {
    if (is_folder(folder)) return 0;
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return 0;
    DWORD code = ::GetLastError();
    const std::size_t cut = folder.find_last_of(L'\\');
    if (code == ERROR_PATH_NOT_FOUND && cut != std::wstring::npos) {
        const std::wstring parent = folder.substr(0, std::max(cut, root_length(folder)));
        if (parent != folder) {
            if (const DWORD made = make_folders(parent); made != 0) return made;
            if (::CreateDirectoryW(folder.c_str(), nullptr)) return 0;
            code = ::GetLastError();
        }
    }
    // Another run may have made it meanwhile.
    if (code == ERROR_ALREADY_EXISTS && is_folder(folder)) return 0;
    return code;
}

// Whether `path` names the very file `old` (same volume, same file index).
bool holds_file(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& old) {
    OwnedHandle file(::CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return false;
    return info.dwVolumeSerialNumber == old.dwVolumeSerialNumber && info.nFileIndexHigh == old.nFileIndexHigh &&
           info.nFileIndexLow == old.nFileIndexLow;
}

// Whether `path` itself is a link (a name surrogate: symbolic link, junction).
bool is_link(const std::wstring& path) {
    OwnedHandle file(::CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!file.valid() || !::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// The path the system reached the open file by, links resolved; 0 or the error code.
DWORD final_path(HANDLE file, std::wstring& path) {
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            // Wine asks for more room this way rather than by the length.
            const DWORD code = ::GetLastError();
            if (code != ERROR_MORE_DATA || path.size() >= 32768) return code;
            path.resize(path.size() * 2);
            continue;
        }
        if (length < path.size()) {
            path.resize(length);
            return 0;
        }
        path.resize(length);
    }
}

}  // namespace

namespace windows {

ReplacePrimitive set_replace_primitive(ReplacePrimitive primitive) {
    return std::exchange(replace_primitive, primitive != nullptr ? primitive : &system_replace);
}

}  // namespace windows

bool path_exists(const std::string& path) {
    // No access asked: only the metadata, with links followed.
    OwnedHandle file(::CreateFileW(windows::system_path(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid();
}

std::expected<std::string, ReadError> read_file(const std::string& path, std::size_t max_bytes) {
    OwnedHandle file(::CreateFileW(windows::system_path(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(ReadError{false, io_error_text(last_error())});
    std::string bytes;
    std::array<char, 65536> buffer;
    for (;;) {
        if (bytes.size() > max_bytes) return std::unexpected(ReadError{true, {}});
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            // A pipe whose writer has gone has simply ended.
            if (::GetLastError() == ERROR_BROKEN_PIPE) break;
            return std::unexpected(ReadError{false, io_error_text(last_error())});
        }
        if (got == 0) break;
        bytes.append(buffer.data(), got);
    }
    return bytes;
}

std::expected<void, std::string> create_parent_folders(const std::string& path) {
    const fs::path parent = fs::path(windows::to_wide(path)).parent_path();
    // An empty parent (a bare file name) is the working folder, which exists.
    if (parent.empty()) return {};
    const std::wstring target = windows::system_path(path);
    const std::size_t cut = target.find_last_of(L'\\');
    if (cut == std::wstring::npos) return {};
    if (const DWORD code = make_folders(target.substr(0, std::max(cut, root_length(target)))); code != 0)
        return os_failure("cannot create " + utf8_path(parent), static_cast<int>(code));
    return {};
}

std::expected<std::string, std::string> resolve_write_target(const std::string& path) {
    const std::wstring system = windows::system_path(path);
    OwnedHandle file(::CreateFileW(system.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
    if (!file.valid()) {
        const int code = last_error();
        // A link whose target is missing is refused; anything else is left to the steps that follow.
        if (is_link(system)) return os_failure("cannot resolve " + path, code);
        return path;
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return path;
    std::wstring resolved;
    if (const DWORD code = final_path(file.get(), resolved); code != 0) {
        // Wine gives no final path past 260 characters; only a link needs one.
        if (!is_link(system)) return path;
        return os_failure("cannot resolve " + path, static_cast<int>(code));
    }
    // The path as given unless the file lives elsewhere: behind a link, or a
    // folder link or substituted drive on the way.
    if (::CompareStringOrdinal(resolved.c_str(), static_cast<int>(resolved.size()), system.c_str(),
                               static_cast<int>(system.size()), TRUE) == CSTR_EQUAL)
        return path;
    return windows::to_utf8(windows::without_long_prefix(resolved));
}

OpenFile::OpenFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OpenFile::OpenFile(OpenFile&&) noexcept = default;
OpenFile& OpenFile::operator=(OpenFile&&) noexcept = default;
OpenFile::~OpenFile() = default;

bool OpenFile::is_regular() const {
    return handle_->on_disk && (handle_->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::uint64_t OpenFile::link_count() const { return handle_->info.nNumberOfLinks; }

std::expected<void, std::string> OpenFile::rewrite_in_place(std::string_view text) {
    const HANDLE file = handle_->handle;
    const std::string& path = handle_->path;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
        return os_failure("cannot truncate " + path, last_error());
    if (const int code = write_all(file, text); code != 0) return os_failure("cannot write " + path, code);
    if (!::FlushFileBuffers(file)) return os_failure("cannot flush " + path, last_error());
    return {};
}

std::expected<std::optional<OpenFile>, std::string> open_existing_for_write(const std::string& path) {
    OwnedHandle file(::CreateFileW(windows::system_path(path).c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<OpenFile>();
        return os_failure("cannot write " + path, static_cast<int>(code));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return os_failure("cannot inspect " + path, last_error());
    const bool on_disk = ::GetFileType(file.get()) == FILE_TYPE_DISK;
    return std::optional<OpenFile>(
        OpenFile(std::make_unique<OpenFile::Handle>(file.release(), path, info, on_disk)));
}

std::expected<void, ReplaceError> replace_file(const std::string& path, std::string_view text, const OpenFile* old) {
    auto refused_by_folder = [](int code) {
        return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || code == ERROR_SHARING_VIOLATION ||
               code == ERROR_NOT_SAME_DEVICE || code == ERROR_UNABLE_TO_REMOVE_REPLACED;
    };
    auto failure = [](const std::string& what, int code, bool folder_refused) {
        return std::unexpected(ReplaceError{what + ": " + io_error_text(code), folder_refused});
    };
    // Texts name the folder as the path was given; the calls get its full form.
    fs::path shown_folder = fs::path(windows::to_wide(path)).make_preferred().parent_path();
    if (shown_folder.empty()) shown_folder = L".";
    const std::wstring target_path = windows::system_path(path);
    const std::size_t cut = target_path.find_last_of(L'\\');
    const std::wstring folder = cut == std::wstring::npos ? std::wstring(L".") : target_path.substr(0, cut);
    const std::wstring name = cut == std::wstring::npos ? target_path : target_path.substr(cut + 1);

    // Names beside the target that no one else will pick.
    std::array<unsigned char, 6> random{};
    if (!fill_secure_random(random)) return failure("cannot name a temporary file", ERROR_GEN_FAILURE, false);
    std::wstring suffix;
    for (const unsigned char byte : random) suffix += L"abcdefghijklmnopqrstuvwxyz0123456789"[byte % 36];
    const std::wstring temp_name = L"." + name + L"." + suffix;
    const std::wstring temp_path = folder + L"\\" + temp_name;
    const std::wstring backup_path = temp_path + L".old";
    const std::string shown_temp = utf8_path(shown_folder / temp_name);
    const std::string shown_backup = utf8_path(shown_folder / (temp_name + L".old"));

    OwnedHandle temp(::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temp.valid()) {
        const int code = last_error();
        return failure("cannot create a temporary file in " + utf8_path(shown_folder), code, refused_by_folder(code));
    }
    auto discard = [&](const std::string& what, int code, bool folder_refused = false) {
        if (temp.valid()) ::CloseHandle(temp.release());
        ::DeleteFileW(temp_path.c_str());
        return failure(what, code, folder_refused);
    };
    if (const int code = write_all(temp.get(), text); code != 0) return discard("cannot write " + shown_temp, code);
    if (!::FlushFileBuffers(temp.get())) return discard("cannot flush " + shown_temp, last_error());
    if (!::CloseHandle(temp.release())) return discard("cannot close " + shown_temp, last_error());

    auto move_in = [&](const std::wstring& from) {
        constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
        return ::MoveFileExW(from.c_str(), target_path.c_str(), flags) != 0;
    };
    // A new file gets the folder's defaults.
    if (old == nullptr) {
        if (move_in(temp_path)) return {};
        const int code = last_error();
        return discard("cannot replace " + path, code, refused_by_folder(code));
    }

    // Over an existing file, ReplaceFileW keeps its attributes and security
    // (the permissions of `old`). The old file goes to the backup name rather
    // than away, so that a replace stopped halfway still has it.
    const int code = static_cast<int>(replace_primitive(target_path.c_str(), temp_path.c_str(), backup_path.c_str()));
    if (code == 0) {
        if (!::DeleteFileW(backup_path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            return failure("cannot remove " + shown_backup, last_error(), false);
        return {};
    }
    // Stopped before anything moved (ERROR_UNABLE_TO_REMOVE_REPLACED and the
    // like): the target still is the old file.
    if (holds_file(target_path, old->handle().info)) {
        ::DeleteFileW(backup_path.c_str());
        return discard("cannot replace " + path, code, refused_by_folder(code));
    }
    // The old file is no longer at the target (ERROR_UNABLE_TO_MOVE_REPLACEMENT,
    // _2, or it went away meanwhile): the new text goes there, or else the old
    // text back, and only then the other copy away.
    if (move_in(temp_path)) {
        if (!::DeleteFileW(backup_path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            return failure("cannot remove " + shown_backup, last_error(), false);
        return {};
    }
    if (move_in(backup_path)) return discard("cannot replace " + path, code, refused_by_folder(code));
    std::string kept = "; the new text is kept in " + shown_temp;
    if (::GetFileAttributesW(backup_path.c_str()) != INVALID_FILE_ATTRIBUTES)
        kept += ", the old text in " + shown_backup;
    return std::unexpected(ReplaceError{"cannot replace " + path + ": " + io_error_text(code) + kept, false});
}

}  // namespace tolvane::platform
