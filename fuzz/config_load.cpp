// A configuration file's contents through load_config, credentials moved into
// a store that keeps nothing. When the file was rewritten without them, the
// rewrite must load back to the same configuration. When the file is refused,
// the error shows nothing of the credential values.
#include "fuzz_target.hpp"

#include "config/load.hpp"
#include "config/toml_credentials.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

using namespace tolvane;

class DiscardingStore : public CredentialStore {
public:
    std::expected<void, std::string> set_password(std::string_view, std::string_view) override { return {}; }
    std::expected<std::string, std::string> get_password(std::string_view) override {
        return std::unexpected(std::string("nothing stored"));
    }
};

// A folder of its own for the file, made once per process and removed at its end.
class FuzzFolder {
public:
    FuzzFolder() {
        // Memory-backed when there is such a folder: a rewrite flushes to disk.
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path(error);
        if (error) tolvane::fuzz::fuzz_failure("no temporary folder");
        // A new folder of our own; create_directory refuses one that exists.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const auto candidate = base / ("tolvane-fuzz-config-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) dir_ = candidate.string();
        }
        if (dir_.empty()) tolvane::fuzz::fuzz_failure("no temporary folder");
    }
    ~FuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path() const { return dir_ + "/config.toml"; }

private:
    std::string dir_;
};

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

bool same_config(const Config& a, const Config& b) {
    if (a.broker != b.broker || a.account != b.account || a.tui != b.tui || a.theme != b.theme) return false;
    if (a.hotkeys.size() != b.hotkeys.size()) return false;
    for (std::size_t i = 0; i < a.hotkeys.size(); ++i) {
        const auto& x = a.hotkeys[i];
        const auto& y = b.hotkeys[i];
        if (x.key != y.key || x.action != y.action || !same_number(x.quantity, y.quantity) ||
            !same_number(x.price_offset, y.price_offset))
            return false;
    }
    return true;
}

bool is_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A long run of letters and digits that only a credential value holds must not
// show in the error (shorter ones may match the error's own words).
void check_credentials_hidden(std::string_view input, std::string_view error) {
    constexpr std::size_t least = 12;
    if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
    const auto spans = find_credential_values(input);
    std::string elsewhere(input);
    for (const auto& span : spans) std::fill(elsewhere.begin() + span.start, elsewhere.begin() + span.end, '\0');
    for (const auto& span : spans) {
        for (std::size_t i = span.start; i < span.end;) {
            std::size_t end = i;
            while (end < span.end && is_alphanumeric(input[end])) ++end;
            const std::string_view run = input.substr(i, end - i);
            if (run.size() >= least && elsewhere.find(run) == std::string::npos &&
                error.find(run) != std::string_view::npos)
                tolvane::fuzz::fuzz_failure("a credential value shown in the error");
            i = end == i ? i + 1 : end;
        }
    }
}

}  // namespace

TOLVANE_FUZZ_TARGET(config_load) {
    static const FuzzFolder folder;
    const std::string path = folder.path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
        if (!out) tolvane::fuzz::fuzz_failure("could not write the input file");
    }
    DiscardingStore store;
    auto config = load_config(path, store);
    if (!config) {
        // After "Failed to parse {path}: ", which holds nothing of the input.
        std::string_view error = config.error().text();
        if (const auto after = error.find(path + ": "); after != std::string_view::npos)
            error.remove_prefix(after + path.size() + 2);
        check_credentials_hidden(input, error);
        return;
    }
    if (config->broker.username || config->broker.password) tolvane::fuzz::fuzz_failure("credentials kept");
    if (file_text(path) == input) return;

    auto again = load_config(path, store);
    if (!again) tolvane::fuzz::fuzz_failure("the rewritten file does not load");
    if (!same_config(*config, *again)) tolvane::fuzz::fuzz_failure("the rewritten file loads differently");
}
