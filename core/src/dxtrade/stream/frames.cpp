#include "dxtrade/stream/frames.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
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
            continue;
        }
        if (debug_enabled(DebugArea::Stream)) {
            diagnostic_line("[ws] Got message type=" + envelope->type +
                       " accountId=" + json::to_compact(envelope->accountId));
        }
        frame.messages.push_back(decode_ws_message(std::move(*envelope)));
    }
    return frame;
}

}  // namespace tolvane::dxtrade
