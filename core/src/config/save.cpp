#include "config/save.hpp"

#include "config/toml_writer.hpp"
#include "platform/fd_write.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolvane {
namespace {

using platform::write_all;

namespace fs = std::filesystem;

std::unexpected<std::string> os_failure(const std::string& what, int code) {
    return std::unexpected(what + ": " + platform::io_error_text(code));
}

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

// The file that a write to `path` would change: a link is followed to its target.
std::expected<std::string, std::string> write_target(const std::string& path) {
    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return path;
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) return std::unexpected("cannot resolve " + path + ": " + ec.message());
    return target.string();
}

struct ReplaceFailure {
    std::string text;
    bool folder_refused = false;  // the folder did not allow it (not, say, a full disk)
};

// Replaces the file through a new one written beside it, so that a crash
// leaves either the old or the new text.
std::expected<void, ReplaceFailure> replace_atomically(const std::string& target, const std::string& document,
                                                       const std::optional<struct stat>& old_info) {
    auto refused_by_folder = [](int code) { return code == EACCES || code == EPERM || code == EROFS; };
    auto failure = [](const std::string& what, int code, bool folder_refused) {
        return std::unexpected(ReplaceFailure{what + ": " + platform::io_error_text(code), folder_refused});
    };
    const fs::path target_path(target);
    fs::path folder = target_path.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp_name = (folder / ("." + target_path.filename().string() + ".XXXXXX")).string();
    Fd temp(::mkstemp(temp_name.data()));
    if (temp.get() < 0) {
        const int code = errno;
        return failure("cannot create a temporary file in " + folder.string(), code, refused_by_folder(code));
    }
    auto discard = [&](const std::string& what, int code, bool folder_refused = false) {
        ::unlink(temp_name.c_str());
        return failure(what, code, folder_refused);
    };

    mode_t mode;
    if (old_info) {
        mode = old_info->st_mode & 07777;
        // Keep the owner too where we may (only a privileged run can change it); failing is harmless.
        const int kept_owner = ::fchown(temp.get(), old_info->st_uid, old_info->st_gid);
        (void)kept_owner;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(temp.get(), mode) != 0) return discard("cannot set the mode of " + temp_name, errno);
    if (const int code = write_all(temp.get(), document); code != 0) return discard("cannot write " + temp_name, code);
    if (::fsync(temp.get()) != 0) return discard("cannot flush " + temp_name, errno);
    if (::close(temp.release()) != 0) return discard("cannot close " + temp_name, errno);
    if (::rename(temp_name.c_str(), target.c_str()) != 0) {
        const int code = errno;
        // A sticky folder refuses to replace another user's file; a mounted file cannot be replaced at all.
        return discard("cannot replace " + target, code, refused_by_folder(code) || code == EBUSY || code == EXDEV);
    }

    // Make the rename itself durable; the new text is already in place either way.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

// Rewrites the file itself, so that every name of it gets the new text.
std::expected<void, std::string> rewrite_in_place(int fd, const std::string& target, const std::string& document) {
    if (::ftruncate(fd, 0) != 0) return os_failure("cannot truncate " + target, errno);
    if (const int code = write_all(fd, document); code != 0) return os_failure("cannot write " + target, code);
    if (::fsync(fd) != 0) return os_failure("cannot flush " + target, errno);
    return {};
}

}  // namespace

std::expected<void, std::string> save_config(const Config& config, const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected("cannot create " + parent.string() + ": " + ec.message());
    }
    const std::string document = config_to_toml(config);

    auto target = write_target(path);
    if (!target) return std::unexpected(target.error());

    // The existing file must be writable, as it has to be for a write in place.
    Fd existing(::open(target->c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    std::optional<struct stat> old_info;
    if (existing.get() >= 0) {
        struct stat info {};
        if (::fstat(existing.get(), &info) != 0) return os_failure("cannot inspect " + *target, errno);
        if (!S_ISREG(info.st_mode)) return std::unexpected(*target + " is not a regular file");
        old_info = info;
    } else if (errno != ENOENT) {
        return os_failure("cannot write " + *target, errno);
    }

    // Replacing a file with a second name would leave the old text under that name.
    if (old_info && old_info->st_nlink > 1) return rewrite_in_place(existing.get(), *target, document);
    auto replaced = replace_atomically(*target, document, old_info);
    if (replaced) return {};
    if (!old_info || !replaced.error().folder_refused) return std::unexpected(std::move(replaced.error().text));
    return rewrite_in_place(existing.get(), *target, document);
}

}  // namespace tolvane
