// A configuration file's contents through load_config, credentials moved into
// a store that keeps nothing. When the file was rewritten without them, the
// rewrite must load back to the same configuration. The same contents with
// credentials planted into them and then changed anywhere: a refusal shows
// nothing of the credentials.
#include "fuzz_target.hpp"

#include "config/load.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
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

// The credentials planted into the file are drawn from the Greek small
// letters, which no fixed text of the program uses and which are taken out of
// the rest of the file: three of them in a row in an error are a credential's.
constexpr char32_t first_letter = U'\u03B1';
constexpr char32_t last_letter = U'\u03C9';

std::string letters(std::mt19937_64& random, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto code = static_cast<char32_t>(first_letter + random() % (last_letter - first_letter + 1));
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// The lead bytes of the Greek letters become Cyrillic ones: the text stays UTF-8 and holds no letter of ours.
char without_letters(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == 0xCE || u == 0xCF ? static_cast<char>(0xD0) : c;
}

bool shows_three_letters(std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if ((u == 0xCE || u == 0xCF) && i + 1 < text.size()) {
            const char32_t code = ((u & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            if (code >= first_letter && code <= last_letter) {
                if (++run == 3) return true;
                ++i;
                continue;
            }
        }
        run = 0;
    }
    return false;
}

// The forms a file may give the credentials. U and P stand for the user name
// and the password; between < and > stand the credentials' own keys and the
// headers above them, which a change turns into other keys.
struct Form {
    const char* text;
    bool at_root;  // only a key of the document root is the broker's
};
constexpr Form forms[] = {
    {"<[broker]>\nbase_url = \"https://127.0.0.1:9\"\n<username> = \"U\"\n<password> = \"P\"\n", false},
    {"<[broker]>\n<\"username\"> = 'U'\n<\"pass\\u0077ord\"> = \"\"\"P\"\"\"\n", false},
    {"<broker.base_url> = \"x\"\n<broker.username> = \"U\"\n<broker . 'password'> = 'P'\n", true},
    {"<broker> = { base_url = \"x\", <username> = \"U\", <password> = \"P\" }\n", true},
    {"<[[broker]]>\n<username> = \"U\"\n<password> = '''P'''\n", false},
    {"<[broker]>\n<username>.first = \"U\"\n<[broker.password]>\n\"P\" = 1\n", false},
    {"<broker> = [\"dxtrade\", \"https://127.0.0.1:9\", \"gw\", 1, \"U\", \"P\"]\n", true},
    {"<broker> = [\n  \"dxtrade\",\n  \"https://127.0.0.1:9\",\n  \"gw\", 1,\n  \"U\",\n  \"P\",\n]\n", true},
    {"<broker> = [{ base_url = \"x\", <username> = \"U\" }, { <password> = \"P\" }]\n", true},
    {"<[broker]>\n<password> = \"\"\"\nP\nP\"\"\"\n<username> = \"U\"\n", false},
};

struct Stretch {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Planted {
    std::string text;
    std::vector<Stretch> keys;  // a change here sets the input aside
};

bool is_header_line(std::string_view line) {
    while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
    return line.starts_with('[');
}

// The input (without our letters) with one form of credentials put at its
// start, after half its lines or at its end, then changed in up to three
// places anywhere. Nothing when a change touches a credential's own key or
// the header above it, or lies right next to them.
std::optional<Planted> plant(std::string_view input) {
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : input) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::mt19937_64 random(hash);

    std::string base(input);
    for (char& c : base) c = without_letters(c);
    std::vector<std::size_t> line_starts{0};
    for (std::size_t i = 0; i < base.size(); ++i)
        if (base[i] == '\n') line_starts.push_back(i + 1);

    const Form& form = forms[random() % std::size(forms)];
    std::size_t at = 0;
    switch (random() % 3) {
    case 1: at = line_starts[line_starts.size() / 2]; break;
    case 2: at = base.size(); break;
    default: break;
    }
    // Under a header the root forms are another table's keys.
    if (form.at_root)
        for (std::size_t start : line_starts)
            if (start < at && is_header_line(std::string_view(base).substr(start, at - start))) at = 0;

    const std::string user = letters(random, 6);
    const std::string password = letters(random, 8);
    const bool line_break = at > 0 && base[at - 1] != '\n';
    const std::size_t offset = at + (line_break ? 1 : 0);
    Planted planted;
    std::string block;
    std::size_t key_start = 0;
    for (const char* c = form.text; *c; ++c) {
        if (*c == '<') key_start = offset + block.size();
        else if (*c == '>') planted.keys.push_back(Stretch{key_start, offset + block.size()});
        else if (*c == 'U') block += user;
        else if (*c == 'P') block += password;
        else block += *c;
    }
    planted.text = base.substr(0, at) + (line_break ? "\n" : "") + block + base.substr(at);

    const std::size_t changes = random() % 4;
    for (std::size_t i = 0; i < changes; ++i) {
        const std::size_t where = random() % (planted.text.size() + 1);
        const char byte = without_letters(static_cast<char>(random()));
        const auto kind = random() % 3;
        const bool inserted = kind == 0 || where == planted.text.size();
        for (auto& key : planted.keys) {
            // Right next to a key, a change may run into it: `{ password` to `{dpassword`.
            if (where + 1 >= key.start && where <= key.end) return std::nullopt;
            if (where < key.start && inserted) ++key.start, ++key.end;
            else if (where < key.start && kind == 2) --key.start, --key.end;
        }
        if (inserted) planted.text.insert(where, 1, byte);
        else if (kind == 1) planted.text[where] = byte;
        else planted.text.erase(where, 1);
    }
    return planted;
}

std::expected<Config, BrokerError> load_text(const std::string& path, std::string_view text, CredentialStore& store) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) tolvane::fuzz::fuzz_failure("could not write the input file");
    }
    auto config = load_config(path, store);
    if (config && (config->broker.username || config->broker.password)) tolvane::fuzz::fuzz_failure("credentials kept");
    return config;
}

}  // namespace

TOLVANE_FUZZ_TARGET(config_load) {
    static const FuzzFolder folder;
    const std::string path = folder.path();
    DiscardingStore store;

    if (const auto planted = plant(input)) {
        const auto config = load_text(path, planted->text, store);
        if (!config && shows_three_letters(config.error().text()))
            tolvane::fuzz::fuzz_failure("a credential shown in the error");
    }

    const auto config = load_text(path, input, store);
    if (!config || file_text(path) == input) return;
    auto again = load_config(path, store);
    if (!again) tolvane::fuzz::fuzz_failure("the rewritten file does not load");
    if (!same_config(*config, *again)) tolvane::fuzz::fuzz_failure("the rewritten file loads differently");
}
