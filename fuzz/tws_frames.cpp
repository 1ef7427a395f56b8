// Bytes from a TWS gateway as the client reads them: the stream, handed over
// in pieces, cut into frames by the socket's own frame reader, each payload
// read as the handshake's version answer and decoded at two server versions.
// The first byte picks one of them (the other is the newest the client asks
// for) and the size of the pieces.
#include "fuzz_target.hpp"

#include "text/number_parse.hpp"
#include "text/utf8.hpp"
#include "tws/decoder.hpp"
#include "tws/frame.hpp"
#include "tws/socket.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Versions around the layout changes the decoder knows, and two beyond the range asked for.
constexpr int kVersions[] = {100, 102, 126, 128, 134, 144, 151, 163, 165, 169, 176, 177, 194, 99999};
constexpr int kNewest = 176;
// Longer streams reach no new paths, only take longer.
constexpr std::size_t kMaxStream = 64 * 1024;

// The stream as a socket would deliver it, `piece` bytes at most per read.
class StreamSocket final : public tws::detail::Socket {
public:
    StreamSocket(std::string_view stream, std::size_t piece) : left_(stream), piece_(piece) {}

    tws::Result<void> send_all(std::string_view) override { return {}; }
    std::expected<std::size_t, tws::detail::ReadError> read_some(std::span<char> into, tws::detail::Deadline) override {
        if (into.empty()) tolvane::fuzz::fuzz_failure("a read into no room");
        const std::size_t n = std::min({into.size(), piece_, left_.size()});
        std::copy_n(left_.data(), n, into.data());
        left_.remove_prefix(n);
        return n;
    }
    void shutdown() override {}

private:
    std::string_view left_;
    std::size_t piece_;
};

// Escapes turn into characters, never into bytes that are not UTF-8.
void check_texts(const tws::Message& message) {
    const auto check = [](const std::string& text) {
        if (!tolvane::is_valid_utf8(text)) tolvane::fuzz::fuzz_failure("a decoded text that is not UTF-8");
    };
    if (const auto* notice = std::get_if<tws::Notice>(&message)) {
        check(notice->message);
        check(notice->advanced_order_reject_json);
    } else if (const auto* details = std::get_if<tws::ContractDataMessage>(&message)) {
        check(details->details.long_name);
    } else if (const auto* samples = std::get_if<tws::SymbolSamplesMessage>(&message)) {
        for (const auto& d : samples->descriptions) check(d.contract.description);
    }
}

void decode(std::string_view payload, int version) {
    auto message = tws::decode_message(payload, version);
    if (message) {
        if (tolvane::is_valid_utf8(payload)) check_texts(*message);
        return;
    }
    const auto& failure = message.error();
    if (failure.text.empty()) tolvane::fuzz::fuzz_failure("a decode failure without a text");
    if (failure.message_id != 0) {
        tws::FieldReader r(payload);
        if (r.i32() != failure.message_id || !r.ok()) tolvane::fuzz::fuzz_failure("a failure names another message id");
    }
}

// What the handshake does with a frame before the version is known.
void read_as_version_answer(std::string_view payload) {
    std::vector<std::string_view> fields;
    tws::split_fields(payload, fields);
    std::size_t total = 0;
    for (const auto field : fields) total += field.size() + 1;
    if (total < payload.size() || total > payload.size() + 1) tolvane::fuzz::fuzz_failure("fields do not cover the payload");
    if (!fields.empty()) (void)tolvane::text::parse_integer(fields[0]);
}

// A number the field reader accepts is the one the C library reads, out of
// range included.
void check_number(std::string_view field) {
    const auto value = tolvane::text::parse_double_nearest(field);
    if (!value) return;
    const std::string copy(field);
    const double expected = std::strtod(copy.c_str(), nullptr);
    if (std::isnan(*value) && std::isnan(expected)) return;
    if (*value != expected || std::signbit(*value) != std::signbit(expected))
        tolvane::fuzz::fuzz_failure("a number read differently from strtod");
}

}  // namespace

TOLVANE_FUZZ_TARGET(tws_frames) {
    if (input.empty()) return;
    const int first = kVersions[static_cast<unsigned char>(input[0]) % std::size(kVersions)];
    const int second = first == kNewest ? 151 : kNewest;
    std::string_view stream = input.substr(1);
    if (stream.size() > kMaxStream) stream = stream.substr(0, kMaxStream);

    // Mostly the whole stream at once, as a local socket hands it over; at
    // times small pieces, so that frames straddle reads.
    const std::size_t choice = static_cast<unsigned char>(input[0]) / std::size(kVersions);
    const std::size_t piece = choice % 4 == 0 ? 1 + choice / 4 : kMaxStream;
    StreamSocket socket(stream, piece);
    tws::detail::FrameSource source(socket);
    std::size_t frames = 0;
    while (true) {
        auto payload = source.next(std::nullopt);
        if (!payload) {
            if (payload.error().message.empty()) tolvane::fuzz::fuzz_failure("a read error without a text");
            break;
        }
        if (payload->empty() || payload->size() > tws::kMaxFrameLength) tolvane::fuzz::fuzz_failure("a frame outside the length bounds");
        if (++frames > stream.size() / 5) tolvane::fuzz::fuzz_failure("more frames than the stream holds");
        read_as_version_answer(*payload);
        std::vector<std::string_view> fields;
        tws::split_fields(*payload, fields);
        for (const auto field : fields) check_number(field);
        decode(*payload, first);
        decode(*payload, second);
    }
}
