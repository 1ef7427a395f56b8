#include "probe_history.hpp"

#include "failure.hpp"
#include "order_json.hpp"
#include "output.hpp"
#include "platform/local_time.hpp"
#include "text/eastern_time.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::cli {
namespace {

std::string or_unknown(const std::optional<std::string>& text) { return text ? stderr_field(*text) : "?"; }

void print_handshake_orders(const BrokerState& state) {
    print_stderr("Orders from WS handshake: " + std::to_string(state.orders.size()) + "\n");
    for (const auto& order : state.orders)
        print_stderr("  [handshake] " + or_unknown(order.instrument) + " " + or_unknown(order.status) +
                     " chain=" + or_unknown(order.orderChainId) + "\n");
}

// Events that were already queued before the request: reported, then dropped.
void drain_queued(Receiver<BrokerEvent>& receiver) {
    while (true) {
        auto received = receiver.try_recv();
        if (received.status != RecvStatus::Value) return;
        if (const auto* orders = std::get_if<event::Orders>(&*received.value))
            print_stderr("[pre-POST ws] got " + std::to_string(orders->orders.size()) + " orders\n");
    }
}

struct Listened {
    std::size_t total = 0;
    // Set when the stream broke off rather than being closed.
    std::optional<std::string> fault;
};

// Prints what arrives until the listening time is over or the stream ends.
Listened listen(EventStream& stream, std::chrono::milliseconds listen_time) {
    const auto deadline = std::chrono::steady_clock::now() + listen_time;
    Listened listened;
    while (std::chrono::steady_clock::now() < deadline) {
        auto received = stream.receiver.recv_until(deadline);
        if (received.status == RecvStatus::Timeout) break;
        if (received.status == RecvStatus::Closed) {
            listened.fault = stream.end->fault();
            print_stderr(listened.fault ? "[ws] disconnected: " + stderr_field(*listened.fault) + "\n"
                                        : "[ws] disconnected\n");
            break;
        }
        const BrokerEvent& event = *received.value;
        if (std::holds_alternative<event::Idle>(event)) continue;
        if (const auto* orders = std::get_if<event::Orders>(&event)) {
            listened.total += orders->orders.size();
            std::string text = "=== ORDERS event: account=" + stdout_field(orders->account_id) +
                               " count=" + std::to_string(orders->orders.size()) + " ===\n";
            for (const auto& order : orders->orders) text += order_pretty_json(order) + "\n";
            print_stdout(text);
            continue;
        }
        print_stderr("[ws] other event: Discriminant(" + std::to_string(event.index()) + ")\n");
    }
    return listened;
}

}  // namespace

int probe_history(BrokerConnection& connection, const Timings& timings) {
    print_handshake_orders(connection.state);

    if (!connection.stream_starter) {
        print_stderr("no event stream to start\n");
        return internal_failure_status;
    }
    auto started = connection.stream_starter();
    if (!started) return report_failure("Failed to start WS stream: ", started.error());
    EventStream stream = std::move(*started);
    // Nothing ever joins the feeding thread: it ends on its own at its next failed send,
    // and a joinable handle must not outlive this scope on any path.
    if (stream.feeder.joinable()) stream.feeder.detach();
    drain_queued(stream.receiver);
    // Like the orders drained, what was unreadable before the request is not its answer.
    stream.end->take_unreadable();

    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const auto offset = platform::local_utc_offset(now);
    if (!offset) {
        print_stderr("No such local time\n");
        return internal_failure_status;
    }
    const auto from = midnight_eastern_ms(now, *offset);
    if (!from) {
        print_stderr("failed to compute midnight ET\n");
        return internal_failure_status;
    }
    const std::int64_t to = std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
    print_stderr("POST /api/orders/historyToOrders from=" + std::to_string(*from) + " to=" + std::to_string(to) +
                 " (" + eastern_time_text(*from) + " -> " + platform::local_time_text(now, *offset) + ")\n");

    if (auto posted = connection.broker->request_order_history(*from, to); !posted)
        return report_failure("POST failed: ", posted.error());
    print_stderr("POST sent, listening for WS response...\n");

    const Listened listened = listen(stream, timings.probe_listen);
    // Orders that came but could not be read are no answer of none.
    bool unreadable_orders = false;
    for (const auto& unreadable : stream.end->take_unreadable()) {
        if (unreadable.type != "ORDERS") continue;
        unreadable_orders = true;
        print_stderr("[ws] an ORDERS message could not be read: " + stderr_field(unreadable.reason) + "\n");
    }
    // A stream that broke off may have lost the answer: no "none arrived" then.
    if (listened.fault || unreadable_orders) {
        print_stdout("Total orders received: " + std::to_string(listened.total) + "\n");
        return 1;
    }
    if (listened.total > 0) {
        print_stdout("Total orders received: " + std::to_string(listened.total) + "\n");
    } else {
        print_stdout("No ORDERS events received within 10s after POST.\n");
    }
    return 0;
}

}  // namespace tolvane::cli
