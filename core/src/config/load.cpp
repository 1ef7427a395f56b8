#include "config/load.hpp"

#include "config/save.hpp"
#include "config/toml_reader.hpp"
#include "platform/app_data.hpp"
#include "platform/file_system.hpp"
#include "text/utf8.hpp"

#include <utility>

namespace tolvane {
namespace {

// Far beyond any real configuration; a device such as /dev/zero never ends.
constexpr std::size_t max_config_bytes = 64 * 1024 * 1024;

// The whole file as text, or why not.
std::expected<std::string, std::string> read_config_text(const std::string& path) {
    auto bytes = platform::read_file(path, max_config_bytes);
    if (!bytes) {
        if (bytes.error().too_large) return std::unexpected(std::string("file is larger than 64 MiB"));
        return std::unexpected(std::move(bytes.error().text));
    }
    if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

// Stores both credentials, user name first, and rewrites the file without
// them. Every failure stops here silently: the next run tries again.
void migrate_credentials(const std::optional<std::string>& username, const std::optional<std::string>& password,
                         const Config& config, const std::string& path, CredentialStore& store) {
    if (!username || !password || username->empty() || password->empty()) return;
    if (!store.set_password("username", *username)) return;
    if (!store.set_password("password", *password)) return;
    // A keyring may report a store whose prompt was dismissed as done although
    // it kept nothing: the file lets go only of what reads back as stored.
    if (store.get_password("username") != *username || store.get_password("password") != *password) return;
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

    if (!platform::path_exists(path))
        return std::unexpected(
            BrokerError::config("Config file not found: " + path + ". Copy config.example.toml to " + path));

    auto text = read_config_text(path);
    if (!text) return std::unexpected(BrokerError::config("Failed to read " + path + ": " + text.error()));

    auto config = parse_config_document(*text);
    if (!config) return std::unexpected(BrokerError::config("Failed to parse " + path + ": " + config.error()));

    const std::optional<std::string> username = std::exchange(config->broker.username, std::nullopt);
    const std::optional<std::string> password = std::exchange(config->broker.password, std::nullopt);
    migrate_credentials(username, password, *config, path, store);
    return std::move(*config);
}

}  // namespace tolvane
