#include "config/load.hpp"

#include "config/save.hpp"
#include "config/toml_reader.hpp"
#include "platform/app_data.hpp"
#include "platform/os_error.hpp"
#include "text/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolvane {
namespace {

// Far beyond any real configuration; a device such as /dev/zero never ends.
constexpr std::size_t max_config_bytes = 64 * 1024 * 1024;

// The whole file, or the I/O error's text.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(platform::io_error_text(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        if (bytes.size() > max_config_bytes) {
            ::close(fd);
            return std::unexpected(std::string("file is larger than 64 MiB"));
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return std::unexpected(platform::io_error_text(code));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return bytes;
}

// Stores both credentials, user name first, and rewrites the file without
// them. Every failure stops here silently: the next run tries again.
void migrate_credentials(const std::optional<std::string>& username, const std::optional<std::string>& password,
                         const Config& config, const std::string& path, CredentialStore& store) {
    if (!username || !password || username->empty() || password->empty()) return;
    if (!store.set_password("username", *username)) return;
    if (!store.set_password("password", *password)) return;
    (void)save_config(config, path);
}

}  // namespace

Result<Config> load_config(const std::optional<std::string>& config_path, CredentialStore& store) {
    std::string path;
    if (config_path) {
        path = *config_path;
    } else {
        auto found = platform::default_config_path();
        if (!found) return std::unexpected(BrokerError::config(std::move(found.error())));
        path = std::move(*found);
    }

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(
            BrokerError::config("Config file not found: " + path + ". Copy config.example.toml to " + path));

    auto text = read_whole_file(path);
    if (!text) return std::unexpected(BrokerError::config("Failed to read " + path + ": " + text.error()));

    auto config = parse_config_document(*text);
    if (!config) return std::unexpected(BrokerError::config("Failed to parse " + path + ": " + config.error()));

    const std::optional<std::string> username = std::exchange(config->broker.username, std::nullopt);
    const std::optional<std::string> password = std::exchange(config->broker.password, std::nullopt);
    migrate_credentials(username, password, *config, path, store);
    return std::move(*config);
}

Result<Config> load_config(const std::optional<std::string>& config_path) {
    return load_config(config_path, default_credential_store());
}

}  // namespace tolvane
