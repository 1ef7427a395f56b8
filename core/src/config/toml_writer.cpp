/*
 * Writes a Config as TOML text. Writer gathers "key = value" lines and section headers in one
 * string. config_to_toml emits the root keys first, then [broker], [account], [tui] and one
 * [[hotkeys]] table per binding. Root keys must come before the first header, or they would be
 * read as part of the last table. Unset optional fields produce no line.
 */
#include "config/toml_writer.hpp"

#include "text/number_text.hpp"

#include <charconv>
#include <cmath>

namespace tolvane {
namespace {

// A TOML basic string that reads back to exactly `text`.
std::string toml_string(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// Shortest text that reads back to the same double, always with a fraction.
// Extreme magnitudes use an exponent: TOML readers cap the digits of a float.
std::string toml_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string text = json::format_fixed_number(value);
    // When the fixed text runs past 64 characters, the shortest scientific text replaces it. For
    // 1e300 that text is "1e+300", and ".0" goes in before the 'e' to give "1.0e+300".
    if (text.size() > 64) {
        char buffer[64];
        auto [sci_end, sci_ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        text.assign(buffer, sci_end);
        const auto exponent = text.find('e');
        if (text.find('.') == std::string::npos) text.insert(exponent, ".0");
        return text;
    }
    // A whole number without '.' would read back as an integer; ".0" keeps it a float.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

class Writer {
public:
    void header(const char* name) {
        // Puts a blank line before each header, except when the header is the first line of the
        // output.
        if (!out_.empty()) out_ += '\n';
        out_ += name;
        out_ += '\n';
    }
    void raw(const char* key, const std::string& value) { out_ += std::string(key) + " = " + value + "\n"; }
    void text(const char* key, const std::string& value) { raw(key, toml_string(value)); }
    void text(const char* key, const std::optional<std::string>& value) {
        if (value) text(key, *value);
    }
    void number(const char* key, const std::optional<double>& value) {
        if (value) raw(key, toml_float(*value));
    }
    void boolean(const char* key, bool value) { raw(key, value ? "true" : "false"); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

}  // namespace

std::string config_to_toml(const Config& config) {
    Writer w;
    // An empty list must be written out, because with no [[hotkeys]] tables the reader would fill
    // in default_hotkeys instead. The line stays at the root, before the first header.
    if (config.hotkeys.empty()) w.raw("hotkeys", "[]");
    w.text("theme", config.theme);

    w.header("[broker]");
    // Any broker type other than ibkr is written as dxtrade.
    w.text("broker_type", std::string(config.broker.broker_type == BrokerType::ibkr ? "ibkr" : "dxtrade"));
    w.text("base_url", config.broker.base_url);
    w.text("gateway_address", config.broker.gateway_address);
    if (config.broker.client_id) w.raw("client_id", std::to_string(*config.broker.client_id));

    w.header("[account]");
    w.text("id", config.account.id);
    w.boolean("allow_live", config.account.allow_live);

    w.header("[tui]");
    w.raw("refresh_ms", std::to_string(config.tui.refresh_ms));
    w.text("debug_log", config.tui.debug_log);

    for (const auto& binding : config.hotkeys) {
        w.header("[[hotkeys]]");
        w.text("key", binding.key);
        w.text("action", binding.action);
        w.number("quantity", binding.quantity);
        w.number("price_offset", binding.price_offset);
    }
    return w.take();
}

}  // namespace tolvane
