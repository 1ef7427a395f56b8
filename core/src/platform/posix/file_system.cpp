/*
 * Wraps POSIX file calls for reading, probing and writing files, turning errno values into text
 * through io_error_text. There are two ways to write. open_existing_for_write opens a present file
 * and records its fstat in an OpenFile. That OpenFile can be rewritten in place, or passed as
 * `old` to replace_file, which copies its mode and owner onto a temporary file that is then
 * renamed over the path. Fd and OpenFile::Handle each close their descriptor when destroyed, and
 * Fd::release hands ownership on.
 */
#include "platform/file_system.hpp"

#include "platform/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolvane::platform {

namespace fs = std::filesystem;

// Owns an open descriptor. The path is kept for messages. info is the fstat taken at open and is
// never refreshed, so is_regular and link_count describe the file as it was then.
struct OpenFile::Handle {
    Handle(int descriptor, std::string file, const struct stat& metadata)
        : fd(descriptor), path(std::move(file)), info(metadata) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { ::close(fd); }

    int fd;
    std::string path;
    struct stat info;
};

namespace {

// Closes its descriptor on destruction unless release() has passed it on. A negative value, such
// as a failed open, is never closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::unexpected<std::string> os_failure(const std::string& what, int code) {
    return std::unexpected(what + ": " + io_error_text(code));
}

// Writes all of `bytes`, retrying interrupted and partial writes; 0 or the errno.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may accept fewer bytes than asked, so only the written prefix is dropped and the
        // rest is written again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

// Any stat failure counts as absent. stat follows links, so a dangling symbolic link also counts
// as absent.
bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::expected<std::string, ReadError> read_file(const std::string& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // The ReadError flag is false for an OS failure and is set only by the size check below.
    if (fd < 0) return std::unexpected(ReadError{false, io_error_text(errno)});
    Fd file(fd);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // Checked before each read, so a file of exactly max_bytes is accepted. At most one
        // 65536-byte buffer past the limit is gathered before the refusal.
        if (bytes.size() > max_bytes) return std::unexpected(ReadError{true, {}});
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadError{false, io_error_text(errno)});
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<void, std::string> create_parent_folders(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    // An empty parent (a bare file name) is the working folder, which exists.
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected("cannot create " + parent.string() + ": " + ec.message());
    return {};
}

std::expected<std::string, std::string> resolve_write_target(const std::string& path) {
    struct stat link_info {};
    // Only a symbolic link is resolved. A missing path or any other kind of file is returned as
    // given. canonical follows the whole chain of links and fails when the final target does not
    // exist.
    if (::lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return path;
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) return std::unexpected("cannot resolve " + path + ": " + ec.message());
    return target.string();
}

OpenFile::OpenFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OpenFile::OpenFile(OpenFile&&) noexcept = default;
OpenFile& OpenFile::operator=(OpenFile&&) noexcept = default;
OpenFile::~OpenFile() = default;

bool OpenFile::is_regular() const { return S_ISREG(handle_->info.st_mode); }

std::uint64_t OpenFile::link_count() const { return handle_->info.st_nlink; }

// Works on the same open file, so its inode, hard links, mode and owner are kept. fsync makes the
// new content durable before success is reported.
std::expected<void, std::string> OpenFile::rewrite_in_place(std::string_view text) {
    const int fd = handle_->fd;
    const std::string& path = handle_->path;
    if (::ftruncate(fd, 0) != 0) return os_failure("cannot truncate " + path, errno);
    if (const int code = write_all(fd, text); code != 0) return os_failure("cannot write " + path, code);
    if (::fsync(fd) != 0) return os_failure("cannot flush " + path, errno);
    return {};
}

std::expected<std::optional<OpenFile>, std::string> open_existing_for_write(const std::string& path) {
    // Non-blocking, so that a FIFO found there does not hold the run.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // A missing file is not an error: the empty optional tells the caller there is nothing to
        // keep.
        if (errno == ENOENT) return std::optional<OpenFile>();
        return os_failure("cannot write " + path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure("cannot inspect " + path, errno);
    // Ownership moves into the Handle only after fstat succeeds. Earlier returns close the
    // descriptor through Fd.
    return std::optional<OpenFile>(OpenFile(std::make_unique<OpenFile::Handle>(fd.release(), path, info)));
}

std::expected<void, ReplaceError> replace_file(const std::string& path, std::string_view text, const OpenFile* old) {
    // Permission and read-only-file-system errors set the second field of ReplaceError, so they
    // can be told apart from other failures.
    auto refused_by_folder = [](int code) { return code == EACCES || code == EPERM || code == EROFS; };
    auto failure = [](const std::string& what, int code, bool folder_refused) {
        return std::unexpected(ReplaceError{what + ": " + io_error_text(code), folder_refused});
    };
    const fs::path target_path(path);
    fs::path folder = target_path.parent_path();
    if (folder.empty()) folder = ".";
    // The temporary file sits in the target's own folder, so the rename stays on one file system.
    // mkstemp rewrites the X characters in place. For example, "conf/config.toml" gets
    // "conf/.config.toml.XXXXXX" with the X characters replaced.
    std::string temp_name = (folder / ("." + target_path.filename().string() + ".XXXXXX")).string();
    Fd temp(::mkstemp(temp_name.data()));
    if (temp.get() < 0) {
        const int code = errno;
        return failure("cannot create a temporary file in " + folder.string(), code, refused_by_folder(code));
    }
    // Removes the temporary file before reporting, so a failure leaves no stray file behind.
    auto discard = [&](const std::string& what, int code, bool folder_refused = false) {
        ::unlink(temp_name.c_str());
        return failure(what, code, folder_refused);
    };

    mode_t mode;
    if (old != nullptr) {
        const struct stat& old_info = old->handle().info;
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits.
        mode = old_info.st_mode & 07777;
        // Keep the owner too where we may (only a privileged run can change it); failing is harmless.
        const int kept_owner = ::fchown(temp.get(), old_info.st_uid, old_info.st_gid);
        (void)kept_owner;
    } else {
        // umask can only be read by setting it, so it is restored at once. For example, a mask of
        // 022 gives a mode of 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Needed because mkstemp creates the file with mode 0600.
    if (::fchmod(temp.get(), mode) != 0) return discard("cannot set the mode of " + temp_name, errno);
    if (const int code = write_all(temp.get(), text); code != 0) return discard("cannot write " + temp_name, code);
    if (::fsync(temp.get()) != 0) return discard("cannot flush " + temp_name, errno);
    // release() stops Fd from closing the descriptor a second time. A failed close is reported as
    // a failure.
    if (::close(temp.release()) != 0) return discard("cannot close " + temp_name, errno);
    // rename replaces the name atomically. If the path is a symbolic link, the link itself is
    // replaced, not its target.
    if (::rename(temp_name.c_str(), path.c_str()) != 0) {
        const int code = errno;
        // A sticky folder refuses to replace another user's file; a mounted file cannot be replaced at all.
        return discard("cannot replace " + path, code, refused_by_folder(code) || code == EBUSY || code == EXDEV);
    }

    // Make the rename itself durable; the new text is already in place either way.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder fsync is attempted only when the folder opens, and its result does not change the
    // outcome.
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace tolvane::platform
