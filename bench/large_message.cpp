// One ORDERS message of a large account through the stream's decoding into the
// state (frame parsing, message decoding, events, state), at the size of the old
// message limit (16 MiB) and near the new one (60 MiB of 64 MiB).
//
//   build/large_message [MiB ...]    prints, per size, the time and the peak heap
//                                    and resident memory, with their ratio to the
//                                    message's bytes
//
// Each size runs in a process of its own, so that one size's peak is not
// another's. The heap is counted from the message as the socket hands it over
// (its text is part of the peak) to the state holding the orders.

#include "domain/state.hpp"
#include "dxtrade/stream/frames.hpp"
#include "dxtrade/stream/ws.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void count_allocation(std::size_t size) {
    const std::size_t now = live_bytes.fetch_add(size) + size;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Every allocation of the process, counted by its usable size so that a free
// takes back exactly what the allocation added.
void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    count_allocation(malloc_usable_size(block));
    return block;
}
void operator delete(void* block) noexcept {
    if (!block) return;
    live_bytes.fetch_sub(malloc_usable_size(block));
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using tolvane::BrokerState;
using tolvane::dxtrade::apply_ws_message;
using tolvane::dxtrade::parse_ws_frame;

constexpr double mib = 1024.0 * 1024.0;

// An order as a DXtrade server sends it, about 560 bytes; `id` makes it distinct.
std::string order_text(long id) {
    const std::string n = std::to_string(id);
    return R"({"account":"default:D123","orderId":)" + n + R"(,"orderCode":"C)" + n +
           R"(","version":1,"clientOrderId":"cl-)" + n +
           R"(","legCount":1,"type":"LIMIT","instrument":"AAPL","status":"WORKING","finalStatus":false,)"
           R"("side":"BUY","timeInForce":"DAY","orderChainId":"CH-)" + n +
           R"(","quantity":50.0,"limitPrice":175.25,"filledQuantity":0.0,"remainingQuantity":50.0,)"
           R"("legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":175.25,"legRatio":1.0,)"
           R"("quantity":50.0,"filledQuantity":0.0,"remainingQuantity":50.0}],)"
           R"("createdTime":1765803600000,"modifiedTime":1765803600000})";
}

// One stream message: "<length>|<ORDERS envelope>" of at least `bytes`.
std::string orders_message(std::size_t bytes, std::size_t& orders) {
    // Room for the last order and the length in front: built in place, like the
    // socket's one string per message.
    std::string body;
    body.reserve(bytes + 4096);
    body += R"({"type":"ORDERS","accountId":"default:D123","body":[)";
    orders = 0;
    for (long id = 1000000; body.size() < bytes; ++id, ++orders) {
        if (orders) body += ',';
        body += order_text(id);
    }
    body += "]}";
    body.insert(0, std::to_string(body.size()) + "|");
    return body;
}

const std::string accounts_message =
    R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"default:D123","accountCode":"D123","paperMoney":true},)"
    R"("availableAccounts":[{"id":"default:D123","accountCode":"D123","paperMoney":true}]}})";

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void run_size(std::size_t target_mib) {
    BrokerState state;
    for (auto& message : parse_ws_frame(accounts_message).messages) apply_ws_message(state, std::move(message));

    const std::size_t before = live_bytes.load();
    std::size_t orders = 0;
    const std::string text = orders_message(target_mib << 20, orders);
    const long resident_before_kib = peak_resident_kib();
    peak_bytes.store(live_bytes.load());

    const auto started = std::chrono::steady_clock::now();
    for (auto& message : parse_ws_frame(text).messages) apply_ws_message(state, std::move(message));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const double bytes = static_cast<double>(text.size());
    const double heap = static_cast<double>(peak_bytes.load() - before);
    const double resident = static_cast<double>(peak_resident_kib()) * 1024.0;
    std::printf("%5.1f MiB message, %zu orders (%zu in the state): %.2f s, %.1f MiB/s; peak heap %.0f MiB = %.2f x "
                "the bytes; peak resident %.0f MiB = %.2f x (%.0f MiB before decoding)\n",
                bytes / mib, orders, state.orders.size(), seconds, bytes / mib / seconds, heap / mib, heap / bytes,
                resident / mib, resident / bytes, static_cast<double>(resident_before_kib) * 1024.0 / mib);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {16, 60};
    std::fflush(stdout);
    for (const std::size_t size : sizes) {
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            run_size(size);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
