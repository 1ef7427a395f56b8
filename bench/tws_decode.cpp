// The TWS client's decoder on a burst of open orders, order statuses and
// positions at server version 176, beside a bare split of the same frames
// into fields.
//
//   build/tws_decode            prints both message rates and their ratio

#include "rate_reporter.hpp"
#include "tws/decoder.hpp"
#include "tws/frame.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kVersion = 176;

struct Burst {
    std::string bytes;  // length-prefixed frames, as the socket delivers them
    std::size_t messages = 0;
};

void add_frame(Burst& burst, const std::vector<std::string>& fields) {
    std::string body;
    for (const auto& field : fields) {
        body += field;
        body.push_back('\0');
    }
    const auto length = static_cast<std::uint32_t>(body.size());
    burst.bytes.push_back(static_cast<char>(length >> 24));
    burst.bytes.push_back(static_cast<char>((length >> 16) & 0xFF));
    burst.bytes.push_back(static_cast<char>((length >> 8) & 0xFF));
    burst.bytes.push_back(static_cast<char>(length & 0xFF));
    burst.bytes += body;
    ++burst.messages;
}

const char* const kSymbols[] = {"AAPL", "MSFT", "IBM", "TSLA", "NVDA", "AMZN", "GOOG", "META"};
constexpr const char* kUnset = "1.7976931348623157E308";

// An open order as a gateway at 176 sends it, margins and commission included.
std::vector<std::string> open_order(int i) {
    const std::string symbol = kSymbols[i % 8];
    const std::string id = std::to_string(1000 + i);
    return {"5", id, std::to_string(265598 + i), symbol, "STK", "", "0", "", "", "SMART", "USD", symbol, "NMS",
            i % 2 ? "SELL" : "BUY", std::to_string(100 + i % 7), i % 3 ? "LMT" : "MKT",
            i % 3 ? std::to_string(150 + i % 50) + ".25" : "0.0", kUnset, "DAY", "", "DU1234567", "", "0",
            "ref-" + id, "7", std::to_string(1800000000 + i), "0", "0", "0", "", "", "", "", "", "", "", "", "",
            "", "", "0", "", "-1", "0", "", "", "", "", "", "0", "0", "0", "0", "", "3", "0", "0", kUnset, "0",
            "0", "", "0", "None", "", "0", "", "", "", "", "0", "", "", "0", "0", "", "", "", "", "", "0", "0",
            "0", "", "", "", "", "0", "", "", "0", "0", "", "0", "0", i % 4 ? "Submitted" : "PreSubmitted",
            kUnset, kUnset, kUnset, "", "", "", "", "", "", kUnset, kUnset, kUnset, "", "", "0", "", "", "", "",
            "0", "0", "0", "None", kUnset, "0", "0", "", "", "0", "", "0", "", "", "0", "", "", "", ""};
}

std::vector<std::string> order_status(int i) {
    return {"3", std::to_string(1000 + i), i % 5 ? "Submitted" : "Filled", std::to_string(i % 5 ? 0 : 100),
            std::to_string(i % 5 ? 100 : 0), i % 5 ? "0" : "150.25", std::to_string(1800000000 + i), "0",
            i % 5 ? "0" : "150.25", "7", "", "0"};
}

std::vector<std::string> position(int i) {
    const std::string symbol = kSymbols[i % 8];
    return {"61", "3", "DU1234567", std::to_string(265598 + i), symbol, "STK", "", "0.0", "", "", "NASDAQ", "USD",
            symbol, "NMS", std::to_string((i % 9 - 4) * 25), std::to_string(100 + i % 90) + ".3725"};
}

const Burst& recorded_burst() {
    static const Burst burst = [] {
        Burst b;
        for (int i = 0; i < 3000; ++i) {
            add_frame(b, order_status(i));
            add_frame(b, open_order(i));
            add_frame(b, position(i));
            if (i % 2 == 0) add_frame(b, order_status(i));
        }
        return b;
    }();
    return burst;
}

// Walks the length prefixes of the burst.
template <class OnPayload>
void for_each_payload(const std::string& bytes, OnPayload&& on_payload) {
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const std::uint32_t length = tws::read_be32(bytes.data() + at);
        on_payload(std::string_view(bytes.data() + at + 4, length));
        at += 4 + length;
    }
}

void decode(benchmark::State& state) {
    const Burst& burst = recorded_burst();
    for (auto _ : state) {
        std::size_t decoded = 0;
        for_each_payload(burst.bytes, [&](std::string_view payload) {
            auto message = tws::decode_message(payload, kVersion);
            decoded += message.has_value();
            benchmark::DoNotOptimize(message);
        });
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst.messages));
}

void bare_split(benchmark::State& state) {
    const Burst& burst = recorded_burst();
    std::vector<std::string_view> fields;
    fields.reserve(256);
    for (auto _ : state) {
        for_each_payload(burst.bytes, [&](std::string_view payload) {
            fields.clear();
            tws::split_fields(payload, fields);
            benchmark::DoNotOptimize(fields.data());
        });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst.messages));
}

BENCHMARK(decode)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_split)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const Burst& burst = recorded_burst();
    std::size_t failures = 0;
    for_each_payload(burst.bytes, [&](std::string_view payload) {
        failures += !tws::decode_message(payload, kVersion).has_value();
    });
    std::printf("burst: %zu messages, %zu bytes, %zu undecodable\n", burst.messages, burst.bytes.size(), failures);
    RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double decode_rate = reporter.rates["decode"];
    const double split_rate = reporter.rates["bare_split"];
    if (decode_rate > 0 && split_rate > 0) {
        std::printf("decode: %.2f M messages/s   bare split: %.2f M messages/s   decode cost / split cost: %.2f\n",
                    decode_rate / 1e6, split_rate / 1e6, split_rate / decode_rate);
    }
    return 0;
}
