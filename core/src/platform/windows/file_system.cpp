#include "platform/file_system.hpp"

#include "platform/os_error.hpp"
#include "platform/secure_random.hpp"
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

}  // namespace

bool path_exists(const std::string& path) {
    // No access asked: only the metadata, with links followed.
    OwnedHandle file(::CreateFileW(windows::to_wide(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid();
}

std::expected<std::string, ReadError> read_file(const std::string& path, std::size_t max_bytes) {
    OwnedHandle file(::CreateFileW(windows::to_wide(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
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
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected("cannot create " + utf8_path(parent) + ": " + ec.message());
    return {};
}

std::expected<std::string, std::string> resolve_write_target(const std::string& path) {
    const fs::path wide(windows::to_wide(path));
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(wide, ec))) return path;
    const fs::path target = fs::canonical(wide, ec);
    if (ec) return std::unexpected("cannot resolve " + path + ": " + ec.message());
    return utf8_path(target);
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
    OwnedHandle file(::CreateFileW(windows::to_wide(path).c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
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
    // Wine's ReplaceFileW refuses a path with forward slashes or without a
    // folder part ("Directory name invalid"); Windows reads both forms alike.
    fs::path folder = fs::path(windows::to_wide(path)).make_preferred().parent_path();
    if (folder.empty()) folder = L".";
    const fs::path target_path = folder / fs::path(windows::to_wide(path)).filename();

    // A name beside the target that no one else will pick.
    std::array<unsigned char, 6> random{};
    if (!fill_secure_random(random)) return failure("cannot name a temporary file", ERROR_GEN_FAILURE, false);
    std::wstring suffix;
    for (const unsigned char byte : random) suffix += L"abcdefghijklmnopqrstuvwxyz0123456789"[byte % 36];
    const fs::path temp_path = folder / (L"." + target_path.filename().native() + L"." + suffix);
    const std::string temp_name = utf8_path(temp_path);

    OwnedHandle temp(::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temp.valid()) {
        const int code = last_error();
        return failure("cannot create a temporary file in " + utf8_path(folder), code, refused_by_folder(code));
    }
    auto discard = [&](const std::string& what, int code, bool folder_refused = false) {
        if (temp.valid()) ::CloseHandle(temp.release());
        ::DeleteFileW(temp_path.c_str());
        return failure(what, code, folder_refused);
    };
    if (const int code = write_all(temp.get(), text); code != 0) return discard("cannot write " + temp_name, code);
    if (!::FlushFileBuffers(temp.get())) return discard("cannot flush " + temp_name, last_error());
    if (!::CloseHandle(temp.release())) return discard("cannot close " + temp_name, last_error());

    // Over an existing file, ReplaceFileW keeps its attributes and security
    // (the permissions of `old`); a new file gets the folder's defaults.
    bool replaced = false;
    int code = 0;
    if (old != nullptr) {
        replaced = ::ReplaceFileW(target_path.c_str(), temp_path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                  nullptr, nullptr) != 0;
        if (!replaced) code = last_error();
    }
    if (!replaced && (old == nullptr || code == ERROR_FILE_NOT_FOUND)) {
        replaced = ::MoveFileExW(temp_path.c_str(), target_path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!replaced) code = last_error();
    }
    if (!replaced) return discard("cannot replace " + path, code, refused_by_folder(code));
    return {};
}

}  // namespace tolvane::platform
