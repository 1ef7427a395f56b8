#pragma once
// Our TWS API client: one socket to TWS or IB Gateway, one writer lock, one
// reader thread that routes every message to the stream waiting for it.
// Nothing here prints; every failure is a value.

#include "tws/tws_records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws {

struct Error {
    std::string message;
    // The request's reply time-out passed without an answer that counts for it.
    bool timed_out = false;
    // The gateway's host refused the connection: nothing listens on the port
    // (the system's own code said so; its text is in the user's language).
    bool refused = false;
};

template <class T>
using Result = std::expected<T, Error>;

namespace detail {
template <class T>
class Queue;
class Core;
}  // namespace detail

// The replies of one request or subscription, in the gateway's order. A
// stream ends when its answer is complete, when the connection is lost, when
// the client is released or when it is cancelled; after that it yields
// nothing more. Destroying a stream cancels its request (once) where the
// protocol has a cancel.
template <class T>
class Stream {
public:
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();

    // Blocks until the next item; nothing once the stream has ended. Request
    // streams also end after the client's reply time-out without an item of
    // their own (notices addressed to no request and rows a request says it
    // does not want restart nothing), and snapshot streams (positions, open
    // orders, account summaries) at the snapshot limit at the latest; the P&L
    // and order-update subscriptions wait as long as the connection lives.
    // A snapshot stream that runs out of time after an error notice of the
    // gateway naming no request ends with that notice as its reason.
    std::optional<T> next();
    // Waits at most `timeout`; nothing when it passes or the stream has ended.
    std::optional<T> next_for(std::chrono::milliseconds timeout);
    // Never blocks: an item, nothing waiting, or an error once the stream has
    // ended (connection lost, a message that could not be decoded, the
    // gateway's error answer, released, the reply time-out: then the error's
    // `timed_out` is set).
    Result<std::optional<T>> try_next();
    // Sends the request's cancel message if it has one (at most once) and ends the stream.
    void cancel();

private:
    friend class Client;
    explicit Stream(std::shared_ptr<detail::Queue<T>> queue) : queue_(std::move(queue)) {}

    std::shared_ptr<detail::Queue<T>> queue_;
};

struct ConnectOptions {
    // Bound on the whole handshake, until the gateway is ready.
    std::chrono::milliseconds handshake_timeout{std::chrono::seconds(20)};
    // Bound on the silence inside one request's answer.
    std::chrono::milliseconds reply_timeout{std::chrono::seconds(30)};
    // Bound on the whole answer of a positions, open-orders or account-summary
    // request, counted from the request: these are subscriptions, and a gateway
    // that keeps sending rows without the end marker never falls silent.
    std::chrono::milliseconds snapshot_limit{std::chrono::seconds(90)};
};

class Client {
public:
    // Connects to "host:port", negotiates the version (v100..176), sends
    // START_API with `client_id` and waits until the gateway has sent both the
    // next valid order id and the managed accounts. A refused connection
    // sets the error's `refused`. Error texts: a reset connection contains
    // "connection reset", an end of stream during the handshake "failed to
    // fill whole buffer", a version answer that is not one "the gateway
    // answered the version exchange with ...".
    static Result<std::shared_ptr<Client>> connect(std::string_view address, std::int32_t client_id,
                                                   ConnectOptions options = {});
    // The last release shuts the socket down, closes every stream so that
    // blocked receivers return, and joins the reader thread.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int server_version() const;
    // Why the connection to the gateway ended, when it ended by itself (not by
    // the last release); nothing while it lives.
    std::optional<std::string> connection_lost() const;

    // Account ids in the gateway's order, empty pieces dropped (message 15,
    // asked for with message 17); no answer within the reply time-out gives
    // an empty list.
    Result<std::vector<std::string>> managed_accounts();

    // Positions and open orders carry no request id, so one answer would
    // reach every reader of its kind: a second request of the kind waits
    // until the stream of the first has been cancelled or dropped. Do not ask
    // again while holding a stream of the same kind.

    // Message 61; the stream's cancel is message 64. Refused below version 67.
    // With `account`, only that account's rows and the end restart the reply
    // time-out; rows of other accounts are delivered all the same.
    Result<Stream<PositionItem>> request_positions(std::string_view account = {});
    // Message 16; no cancel. Messages other than 5, 3, 4 and 53 are passed
    // over; notices are delivered but restart no time-out.
    Result<Stream<OpenOrderItem>> request_all_open_orders();
    // Message 62 with a fresh request id; cancel is message 63. `tags` joined by ",".
    // Refused below version 67. `account` as for positions. An error answer
    // ends the stream with "error {code}: {message}".
    Result<Stream<AccountSummaryItem>> request_account_summary(std::string_view group, std::string_view tags,
                                                               std::string_view account = {});
    // Message 92 with a fresh request id; cancel is message 93. Refused below version 127.
    Result<Stream<PnlUpdate>> subscribe_pnl(std::string_view account, std::string_view model_code);
    // Copies of messages 3, 4, 5, 11 and 59, buffered from the moment of the call.
    Result<Stream<OrderUpdate>> subscribe_order_updates();

    // Reads and advances the next-valid-id counter in one atomic step.
    std::int32_t next_order_id();
    // Message 3 for the negotiated version; no reply is awaited.
    Result<void> place_order(std::int32_t order_id, const Contract& contract, const Order& order);
    // Message 4; the stream carries the order statuses and notices about that order id.
    Result<Stream<CancelReply>> cancel_order(std::int32_t order_id, std::string_view manual_cancel_time);
    // Message 81 with a fresh request id; the first reply: the list, or an error
    // (refused below 108, an error answer, an undecodable reply, or the stream
    // ending first: the connection lost or the reply time-out).
    Result<std::vector<ContractDescription>> matching_symbols(std::string_view pattern);
    // Message 9; every details reply up to the end marker (52), or an error
    // (an error answer, the stream ending before the end marker).
    Result<std::vector<ContractDetails>> contract_details(const Contract& contract);

private:
    explicit Client(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::Core> core_;
};

}  // namespace tws
