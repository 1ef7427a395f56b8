#include "config/save.hpp"

#include "config/toml_writer.hpp"
#include "platform/file_system.hpp"

#include <optional>
#include <utility>

namespace tolvane {

std::expected<void, std::string> save_config(const Config& config, const std::string& path) {
    if (auto made = platform::create_parent_folders(path); !made) return std::unexpected(std::move(made.error()));
    const std::string document = config_to_toml(config);

    auto target = platform::resolve_write_target(path);
    if (!target) return std::unexpected(std::move(target.error()));

    // The existing file must be writable, as it has to be for a write in place.
    auto opened = platform::open_existing_for_write(*target);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::optional<platform::OpenFile>& existing = *opened;
    if (existing && !existing->is_regular()) return std::unexpected(*target + " is not a regular file");

    // Replacing a file with a second name would leave the old text under that name.
    if (existing && existing->link_count() > 1) return existing->rewrite_in_place(document);
    auto replaced = platform::replace_file(*target, document, existing ? &*existing : nullptr);
    if (replaced) return {};
    if (!existing || !replaced.error().folder_refused) return std::unexpected(std::move(replaced.error().text));
    return existing->rewrite_in_place(document);
}

}  // namespace tolvane
