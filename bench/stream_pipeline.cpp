// The DXtrade stream pipeline (frame parsing, decoding, events, state) beside
// a bare JSON parse of the same envelopes, on a mixed stream of > 1 MB.
//
//   build/stream_pipeline            prints both throughputs and their ratio

#include "domain/state.hpp"
#include "dxtrade/stream/frames.hpp"
#include "dxtrade/stream/to_events.hpp"
#include "rate_reporter.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using tolvane::dxtrade::parse_ws_frame;
using tolvane::dxtrade::ws_message_to_events;

struct Stream {
    std::vector<std::string> frames;     // as the socket delivers them
    std::vector<std::string> envelopes;  // the JSON envelopes inside them
    std::size_t frame_bytes = 0;
    std::size_t envelope_bytes = 0;
};

std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string quote_envelope(int i) {
    static const char* symbols[] = {"AAPL", "MSFT", "IBM", "TSLA", "NVDA", "AMZN", "GOOG", "META"};
    std::string body = "[";
    for (int k = 0; k < 4; ++k) {
        const double bid = 100 + (i * 7 + k * 13) % 500 / 10.0;
        if (k) body += ",";
        body += R"({"symbol":")" + std::string(symbols[(i + k) % 8]) + R"(","bid":)" + num(bid) + R"(,"ask":)" +
                num(bid + 0.05) + R"(,"markPrice":)" + num(bid + 0.02) + R"(,"date":)" +
                std::to_string(1700000000000LL + i) + R"(,"type":"QUOTE"})";
    }
    return R"({"accountId":null,"body":)" + body + R"(],"type":"QUOTE"})";
}

std::string orders_envelope(int i) {
    std::string body = "[";
    for (int k = 0; k < 3; ++k) {
        if (k) body += ",";
        body += R"({"account":"default:D123","orderId":)" + std::to_string(5000 + i * 3 + k) +
                R"(,"orderCode":"OC)" + std::to_string(i) + R"(","version":2,"clientOrderId":"web-)" +
                std::to_string(i * 31 + k) +
                R"(","legCount":1,"type":"LIMIT","instrument":"AAPL","status":"WORKING","finalStatus":false,)"
                R"("quantity":)" + std::to_string(k % 2 ? -100 : 100) + R"(,"limitPrice":)" + num(150 + k) +
                R"(,"timeInForce":"DAY","createdTime":1700000000000,"modifiedTime":1700000001000,)"
                R"("legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":150.5,"legRatio":1,)"
                R"("quantity":100,"filledQuantity":0,"remainingQuantity":100,"averagePrice":0}],)"
                R"("instruments":{"AAPL":{"symbol":"AAPL","type":"STOCK"}}})";
    }
    return R"({"accountId":"default:D123","body":)" + body + R"(],"type":"ORDERS"})";
}

std::string positions_envelope(int i) {
    std::string body = "[";
    for (int k = 0; k < 3; ++k) {
        if (k) body += ",";
        body += R"({"uid":"p)" + std::to_string(i * 3 + k) +
                R"(","accountId":"default:D123","positionKey":{"instrumentId":)" + std::to_string(100 + k) +
                R"(,"positionCode":"PC)" + std::to_string(k) + R"("},"quantity":)" + std::to_string(10 * (k + 1)) +
                R"(,"cost":)" + num(1500.5 + i) + R"(,"costBasis":)" + num(150.05) +
                R"(,"openCost":1500.5,"marginRate":0.25,"time":1700000000000,"modifiedTime":1700000001000,)"
                R"("userLogin":"trader","takeProfit":null,"stopLoss":null,"symbol":"AAPL"})";
    }
    return R"({"accountId":"default:D123","body":)" + body + R"(],"type":"POSITIONS"})";
}

std::string metrics_envelope(int i) {
    return R"({"accountId":"default:D123","body":{"allMetrics":{"availableFunds":)" + num(10000 + i) +
           R"(,"openPl":)" + num(i % 50 - 25) + R"(,"equity":)" + num(25000 + i) +
           R"(,"initialMargin":1000.0,"maintenanceMargin":800.0,"netLiquidation":25000.0,)"
           R"("cashWithoutLoan":9000.0,"stockBuyingPower":40000.0,"settledFunds":9000.0,)"
           R"("dayClosedPl":0.0,"dayNetPl":12.5,"dayOpenPl":12.5}},"type":"ACCOUNT_METRICS"})";
}

// Quotes dominate a live stream; account updates come in between.
const Stream& mixed_stream() {
    static const Stream stream = [] {
        Stream s;
        for (int i = 0; s.frame_bytes < (3u << 19); ++i) {
            std::vector<std::string> parts{quote_envelope(i), quote_envelope(i + 1)};
            if (i % 3 == 0) parts.push_back(metrics_envelope(i));
            if (i % 5 == 0) parts.push_back(orders_envelope(i));
            if (i % 7 == 0) parts.push_back(positions_envelope(i));
            std::string frame;
            for (std::string& part : parts) {
                if (!frame.empty()) frame += "|";
                frame += std::to_string(part.size()) + "|" + part;
                s.envelope_bytes += part.size();
                s.envelopes.push_back(std::move(part));
            }
            s.frame_bytes += frame.size();
            s.frames.push_back(std::move(frame));
        }
        return s;
    }();
    return stream;
}

void pipeline(benchmark::State& state) {
    const Stream& stream = mixed_stream();
    for (auto _ : state) {
        tolvane::BrokerState broker_state;
        for (const std::string& frame : stream.frames) {
            for (auto& message : parse_ws_frame(frame).messages) {
                for (auto& event : ws_message_to_events(std::move(message))) broker_state.apply_event(std::move(event));
            }
        }
        benchmark::DoNotOptimize(broker_state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.frame_bytes));
}

void bare_parse(benchmark::State& state) {
    const Stream& stream = mixed_stream();
    for (auto _ : state) {
        for (const std::string& envelope : stream.envelopes) {
            auto value = nlohmann::json::parse(envelope);
            benchmark::DoNotOptimize(value);
        }
    }
    // Counted over the same frame bytes, so the two rates compare like for like.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.frame_bytes));
}

BENCHMARK(pipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_parse)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const Stream& stream = mixed_stream();
    std::size_t events = 0;
    std::size_t unhandled = 0;
    for (const std::string& frame : stream.frames) {
        for (auto& message : parse_ws_frame(frame).messages) {
            unhandled += std::holds_alternative<tolvane::dxtrade::msg::Unhandled>(message);
            events += ws_message_to_events(std::move(message)).size();
        }
    }
    std::printf("stream: %zu frames, %zu bytes of frames, %zu envelopes, %zu events, %zu unhandled\n",
                stream.frames.size(), stream.frame_bytes, stream.envelopes.size(), events, unhandled);
    RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double pipeline_rate = reporter.rates["pipeline"] / 1e6;
    const double parse_rate = reporter.rates["bare_parse"] / 1e6;
    if (pipeline_rate > 0 && parse_rate > 0) {
        std::printf("pipeline: %.1f MB/s   bare parse: %.1f MB/s   pipeline cost / bare parse cost: %.2f\n",
                    pipeline_rate, parse_rate, parse_rate / pipeline_rate);
    }
    return 0;
}
