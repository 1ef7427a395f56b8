// A configuration file's contents through load_config, credentials moved into
// a store that keeps nothing. When the file was rewritten without them, the
// rewrite must load back to the same configuration. When the file is refused,
// the error shows nothing of the credential values: neither of those the
// credential scanner finds, nor, on a line where the parser gave up, of what
// follows any key there that reads as a credential's.
#include "fuzz_target.hpp"

#include "config/load.hpp"
#include "config/toml_credentials.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
bool is_bare_key_char(char c) { return is_alphanumeric(c) || c == '_' || c == '-'; }

// A long run of letters and digits that only the stretches hold must not show
// in the error (shorter ones may match the error's own words).
void check_hidden(std::string_view input, const std::vector<ByteSpan>& spans, std::string_view error) {
    constexpr std::size_t least = 12;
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

// The line and column of the error block, when the error has one, and its message's first line.
struct Place {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string_view message;
};
std::optional<Place> error_place(std::string_view error) {
    constexpr std::string_view head = "TOML parse error at line ";
    if (!error.starts_with(head)) return std::nullopt;
    Place place;
    std::size_t at = head.size();
    auto number = [&](std::size_t& out) {
        const std::size_t start = at;
        while (at < error.size() && error[at] >= '0' && error[at] <= '9') out = out * 10 + (error[at++] - '0');
        return at > start;
    };
    if (!number(place.line) || !error.substr(at).starts_with(", column ")) return std::nullopt;
    at += 9;
    if (!number(place.column)) return std::nullopt;
    for (int lines = 0; lines < 4; ++lines) {
        at = error.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    place.message = error.substr(at, error.find('\n', at) - at);
    return place;
}

// Whether every table header is `[broker]` or `[[broker]]`: a key anywhere may then be broker's.
bool only_broker_headers(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
        if (!line.starts_with('[')) continue;
        line.remove_prefix(line.starts_with("[[") ? 2 : 1);
        while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
        if (!line.starts_with("broker")) return false;
        line.remove_prefix(6);
        while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
        if (!line.starts_with(']')) return false;
    }
    return true;
}

// Where the parser gave up on a line, the text there cannot be placed for
// certain: whatever follows `username =` or `password =` on that line, in any
// spelling a simple search finds, counts as a credential value. This does not
// rely on the credential scanner's reading of the file.
void check_broken_line_hidden(std::string_view input, std::string_view error) {
    const auto place = error_place(error);
    if (!place || !(place->message.starts_with("Error while parsing ") || place->message.starts_with("Encountered ")))
        return;
    if (!only_broker_headers(input)) return;
    std::size_t start = 0;
    for (std::size_t line = 1; line < place->line; ++line) {
        const auto newline = input.find('\n', start);
        if (newline == std::string_view::npos) return;
        start = newline + 1;
    }
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::vector<ByteSpan> values;
    for (std::size_t at = start; at < end; ++at) {
        const std::string_view word = input.substr(at, 8);
        if ((word != "username" && word != "password") || (at > start && is_bare_key_char(input[at - 1]))) continue;
        std::size_t equals = at + 8;
        while (equals < end && (input[equals] == ' ' || input[equals] == '\t')) ++equals;
        if (equals < end && input[equals] == '=') values.push_back(ByteSpan{equals + 1, end});
    }
    check_hidden(input, values, error);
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
        // The positions of the error count from after the byte-order marks that the loader and the parser skip.
        std::string_view text = input;
        for (int marks = 0; marks < 2 && text.starts_with("\xEF\xBB\xBF"); ++marks) text.remove_prefix(3);
        check_hidden(text, find_credential_values(text), error);
        check_broken_line_hidden(text, error);
        return;
    }
    if (config->broker.username || config->broker.password) tolvane::fuzz::fuzz_failure("credentials kept");
    if (file_text(path) == input) return;

    auto again = load_config(path, store);
    if (!again) tolvane::fuzz::fuzz_failure("the rewritten file does not load");
    if (!same_config(*config, *again)) tolvane::fuzz::fuzz_failure("the rewritten file loads differently");
}
