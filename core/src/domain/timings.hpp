#pragma once
// Every fixed wait of a run in one record. The program always uses the
// defaults; library tests pass shorter values.

#include <chrono>

namespace tolvane {

struct Timings {
    using ms = std::chrono::milliseconds;

    // Opening the stream: resolution, TCP, TLS and WebSocket handshake together.
    ms ws_connect_timeout{30000};

    // Initial stream synchronisation.
    ms sync_read_timeout{15000};     // each read waits at most this long
    ms sync_accounts_deadline{12000};  // first phase: until a frame with ACCOUNTS
    ms sync_settle{3000};            // second phase after the accounts frame

    // Account switch during connect.
    ms switch_pause{2000};           // pause after the switch request
    ms drain_duration{2000};         // drain of the stream after the pause
    ms drain_read_timeout{500};      // read time-out while draining
    ms after_settings_write{500};    // pause after SAVE_USER_SETTINGS

    // Live stream.
    ms live_read_timeout{5000};      // a quiet read sends BrokerEvent::Idle

    // Interactive Brokers worker threads and operations.
    ms ibkr_handshake_timeout{20000};  // connect: until the gateway is ready
    ms ibkr_reply_timeout{30000};    // one request's answer: longest silence
    ms ibkr_poll_pause{1000};        // one of the pauses between two position polls
    int ibkr_poll_pauses = 10;       // pauses per poll; the shutdown flag is read before each
    ms ibkr_idle_pause{100};         // order-update loop with nothing waiting
    ms ibkr_cancel_wait{30000};      // cancel_order: longest wait for the final status
    ms ibkr_snapshot_limit{90000};   // one snapshot request, counted from the request, rows or not

    // HTTP: one whole exchange, however steadily its reply trickles in.
    ms http_exchange_limit{120000};

    // Credential store: one store or lookup, prompts included.
    ms keyring_call_limit{60000};

    // probe-history.
    ms probe_listen{10000};          // how long to wait for ORDERS after the POST

    static const Timings& standard() {
        static const Timings defaults{};
        return defaults;
    }
};

}  // namespace tolvane
