#include "dxtrade/stream/frames.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "json/lenient.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include <algorithm>
#include <string>

namespace tolvane::dxtrade {
namespace {

bool is_length_prefix(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_tracking_id_form(std::string_view part) {
    if (part.size() != 36) return false;
    return std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
}

void report_unreadable_part(std::string_view part, const WireError& error) {
    if (part.find('{') != std::string_view::npos) {
        diagnostic_line("[ws] Failed to parse envelope: " + error.text() + " | raw: " + std::string(part));
    } else {
        diagnostic_line("[ws] Non-JSON frame part (" + std::to_string(part.size()) + " chars): " + std::string(part));
    }
}

}  // namespace

std::vector<std::string_view> split_frame_parts(std::string_view text) {
    // A "|" inside a JSON string (a reject reason, a description) belongs to
    // the envelope, so only a "|" outside any string separates parts.
    std::vector<std::string_view> parts;
    bool in_string = false;
    bool escaped = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '|') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (in_string) {
        // A string that never closes is damage, not content: split the rest at
        // every "|" so the envelopes after the damaged part still arrive.
        for (std::size_t bar; (bar = text.find('|', start)) != std::string_view::npos; start = bar + 1) {
            parts.push_back(text.substr(start, bar - start));
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

namespace {

constexpr json::FieldSpec<WsEnvelope> envelope_fields[] = {
    json::field<&WsEnvelope::type, json::kind::Text>("type", json::Presence::Required),
    json::field<&WsEnvelope::accountId, json::kind::Raw>("accountId", json::Presence::Defaulted),
    json::field<&WsEnvelope::body, json::kind::Raw>("body", json::Presence::Defaulted),
};
constexpr json::RecordSpec<WsEnvelope> envelope_record{"WsEnvelope", envelope_fields};

}  // namespace

// Nesting is limited while reading (127 levels, the envelope counted as the
// first); members the envelope does not declare are skipped without a limit.
WireResult<WsEnvelope> read_ws_envelope(std::string_view text) {
    return json::read_record_from_text(text, envelope_record);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at;
}

// The end of the JSON string opening at `at` (past its closing quote), if it closes.
std::optional<std::size_t> string_end(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return std::nullopt;
}

// The end of the JSON value starting at `at`, read loosely: strings and nesting
// are followed, nothing is checked. None when the text ends inside it.
std::optional<std::size_t> value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '"') return string_end(text, at);
    if (text[at] != '{' && text[at] != '[') {
        while (at < text.size() && !is_blank(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
        return at;
    }
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const auto end = string_end(text, i);
            if (!end) return std::nullopt;
            i = *end - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return std::nullopt;
}

// A string value's content as sent (escapes left alone), any other value as its text; null is empty.
std::string loose_text(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"') return std::string(value.substr(1, value.size() - 2));
    return value == "null" ? std::string() : std::string(value);
}

struct Heading {
    std::string type;
    std::string account;
};

// The type and account of an envelope that failed to read, when its text still
// shows them: what it was meant to say matters to whoever relies on it.
std::optional<Heading> loose_heading(std::string_view part) {
    Heading heading;
    std::size_t at = skip_blanks(part, 0);
    if (at >= part.size()) return std::nullopt;
    if (part[at] == '[') {
        // The array form: type, account, body.
        std::string* slots[] = {&heading.type, &heading.account};
        for (std::string* slot : slots) {
            at = skip_blanks(part, at + 1);
            const auto end = value_end(part, at);
            if (!end) break;
            *slot = loose_text(part.substr(at, *end - at));
            at = skip_blanks(part, *end);
            if (at >= part.size() || part[at] != ',') break;
        }
    } else if (part[at] == '{') {
        for (;;) {
            at = skip_blanks(part, at + 1);
            if (at >= part.size() || part[at] != '"') break;
            const auto key_end = string_end(part, at);
            if (!key_end) break;
            const std::string_view key = part.substr(at + 1, *key_end - at - 2);
            at = skip_blanks(part, *key_end);
            if (at >= part.size() || part[at] != ':') break;
            at = skip_blanks(part, at + 1);
            const auto end = value_end(part, at);
            if (!end) break;
            if (key == "type" && part[at] == '"') heading.type = loose_text(part.substr(at, *end - at));
            if (key == "accountId") heading.account = loose_text(part.substr(at, *end - at));
            at = skip_blanks(part, *end);
            if (at >= part.size() || part[at] != ',') break;
        }
    }
    if (heading.type.empty()) return std::nullopt;
    return heading;
}

std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Where the cut envelope at the end of `text` begins (its length prefix), if
// the text ends in one.
std::optional<std::size_t> cut_envelope_start(std::string_view text) {
    // The last two "|" outside strings: the prefix lies between them, the part after.
    std::optional<std::size_t> last;
    std::size_t prefix_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            const auto end = string_end(text, i);
            if (!end) break;
            i = *end - 1;
        } else if (text[i] == '|') {
            if (last) prefix_start = *last + 1;
            last = i;
        }
    }
    if (!last) return std::nullopt;
    const std::string_view prefix = text.substr(prefix_start, *last - prefix_start);
    if (prefix.empty() || prefix.size() > 9 || !is_length_prefix(prefix)) return std::nullopt;
    const std::string_view tail = text.substr(*last + 1);
    const std::size_t start = skip_blanks(tail, 0);
    if (start >= tail.size() || (tail[start] != '{' && tail[start] != '[')) return std::nullopt;
    if (value_end(tail, start)) return std::nullopt;
    // The prefix counts characters, never fewer than the code points sent, so a
    // tail that reaches it is no cut envelope but a damaged one: read as it is.
    if (code_points(tail) >= std::stoul(std::string(prefix))) return std::nullopt;
    return prefix_start;
}

}  // namespace

WsFrame FrameJoiner::take(std::string_view message) {
    std::string text;
    if (!held_.empty()) {
        text = std::move(held_);
        held_.clear();
        text += message;
        message = text;
    }
    if (const auto cut = cut_envelope_start(message)) {
        held_ = std::string(message.substr(*cut));
        message = message.substr(0, *cut);
    }
    return parse_ws_frame(message);
}

WsFrame parse_ws_frame(std::string_view text) {
    WsFrame frame;
    for (std::string_view part : split_frame_parts(text)) {
        if (part.empty() || is_length_prefix(part)) continue;
        if (!frame.tracking_id && has_tracking_id_form(part)) {
            frame.tracking_id = std::string(part);
            continue;
        }
        auto envelope = read_ws_envelope(part);
        if (!envelope) {
            if (debug_enabled(DebugArea::Stream)) report_unreadable_part(part, envelope.error());
            if (auto heading = loose_heading(part))
                frame.unread.push_back({std::move(heading->type), std::move(heading->account), envelope.error().text()});
            continue;
        }
        if (debug_enabled(DebugArea::Stream)) {
            diagnostic_line("[ws] Got message type=" + envelope->type +
                       " accountId=" + json::to_compact(envelope->accountId));
        }
        UnreadEnvelope unread{envelope->type, json::lenient_string(envelope->accountId), {}};
        frame.messages.push_back(decode_ws_message(std::move(*envelope), &unread.reason));
        if (!unread.reason.empty()) frame.unread.push_back(std::move(unread));
    }
    return frame;
}

}  // namespace tolvane::dxtrade
