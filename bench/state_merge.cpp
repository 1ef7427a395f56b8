// Merging large lists into the broker state: an instrument list, then positions
// that carry only their instrument id and take their symbols from it; a run of
// id changes each followed by a position; and a run of short-locate updates.
// Each merge should grow linearly with the list sizes.
//
//   build/state_merge            prints the time of each merge per size

#include "domain/state.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tolvane::BrokerState;
using tolvane::Instrument;
using tolvane::Position;
using tolvane::PositionKey;
using tolvane::ShortLocateRequest;
namespace event = tolvane::event;

std::vector<Instrument> instrument_list(std::int64_t count) {
    std::vector<Instrument> list;
    list.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        Instrument instrument;
        instrument.id = std::to_string(100000 + i);
        instrument.symbol = "SYM" + std::to_string(i);
        instrument.type = "STOCK";
        instrument.currency = "USD";
        instrument.precision = 2;
        list.push_back(std::move(instrument));
    }
    return list;
}

// Every position names an instrument by id only, the last one first.
std::vector<Position> id_only_positions(std::int64_t count) {
    std::vector<Position> list;
    list.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = count - 1; i >= 0; --i) {
        Position position;
        position.positionKey = PositionKey{std::to_string(100000 + i), std::nullopt};
        position.quantity = 10;
        list.push_back(std::move(position));
    }
    return list;
}

// One instrument message and one position message of `count` entries each.
void instruments_then_positions(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const auto instruments = instrument_list(count);
    const auto positions = id_only_positions(count);
    for (auto _ : state) {
        state.PauseTiming();
        BrokerState broker_state;
        event::Instruments instruments_event{instruments};
        event::Positions positions_event{"", positions};
        state.ResumeTiming();
        broker_state.apply_event(std::move(instruments_event));
        broker_state.apply_event(std::move(positions_event));
        benchmark::DoNotOptimize(broker_state.positions.back().symbol);
        state.PauseTiming();
        broker_state = BrokerState{};  // freed outside the measured time
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * count);
}

// After one instrument message of `count` entries, `count` messages of one
// instrument each, each giving a known symbol a new id, and each followed by a
// position known only by that new id: the stream's way of renaming instruments.
void id_changes_then_positions(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const auto instruments = instrument_list(count);
    std::vector<tolvane::BrokerEvent> events;
    events.reserve(static_cast<std::size_t>(2 * count));
    for (std::int64_t i = 0; i < count; ++i) {
        Instrument renamed = instruments[static_cast<std::size_t>(i)];
        renamed.id = std::to_string(200000 + i);
        Position position;
        position.positionKey = PositionKey{*renamed.id, std::nullopt};
        position.quantity = 10;
        events.push_back(event::Instruments{{std::move(renamed)}});
        events.push_back(event::Positions{"", {std::move(position)}});
    }
    for (auto _ : state) {
        state.PauseTiming();
        BrokerState broker_state;
        broker_state.apply_event(event::Instruments{instruments});
        auto pending = events;
        state.ResumeTiming();
        for (auto& e : pending) broker_state.apply_event(std::move(e));
        benchmark::DoNotOptimize(broker_state.positions.back().symbol);
        state.PauseTiming();
        broker_state = BrokerState{};
        pending.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * count);
}

// `count` updates of distinct requests, then each one again.
void short_locate_updates(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    std::vector<event::ShortLocateUpdate> updates;
    for (std::int64_t round = 0; round < 2; ++round) {
        for (std::int64_t i = 0; i < count; ++i) {
            ShortLocateRequest request;
            request.id = "SL" + std::to_string(i);
            request.symbol = "SYM" + std::to_string(i);
            request.requested_quantity = 100 + round;
            updates.push_back({std::move(request)});
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        BrokerState broker_state;
        auto events = updates;
        state.ResumeTiming();
        for (auto& update : events) broker_state.apply_event(std::move(update));
        benchmark::DoNotOptimize(broker_state.short_locate_requests.size());
        state.PauseTiming();
        broker_state = BrokerState{};
        events.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * count);
}

BENCHMARK(instruments_then_positions)->Arg(25'000)->Arg(50'000)->Arg(80'000)->Unit(benchmark::kMillisecond);
BENCHMARK(id_changes_then_positions)->Arg(25'000)->Arg(50'000)->Arg(80'000)->Unit(benchmark::kMillisecond);
BENCHMARK(short_locate_updates)->Arg(25'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
