// HTTP over plain TCP: the only translation unit that instantiates Beast's
// reader for a bare socket.
#include "platform/asio/http_client_beast.hpp"

namespace tolvane::platform::http_detail {
namespace {

// A connection over a bare TCP socket, run by its own io_context with a concurrency hint of 1.
class PlainConnection final : public Connection {
public:
    PlainConnection() : socket_(ioc_) {}

    std::optional<ExchangeFailure> open(const Endpoint& endpoint, milliseconds timeout) {
        return connect_socket(ioc_, socket_, endpoint, Clock::now() + timeout, timeout);
    }

    std::expected<WireReply, ExchangeFailure> exchange(std::string_view head, std::string_view body,
                                                        milliseconds stall,
                                                        milliseconds limit) override {
        // The socket is passed both as the stream and as the socket that a missed deadline closes.
        // Only asio's eof counts as the peer ending the stream.
        return exchange_on(ioc_, socket_, socket_, head, body, stall, limit,
                           [](const error_code& ec) { return ec == asio::error::eof; });
    }

    bool idle_and_open() override { return socket_quiet(socket_); }

private:
    // ioc_ is declared before socket_, so it already exists when the constructor builds the socket
    // from it.
    asio::io_context ioc_{1};
    tcp::socket socket_;
};

}  // namespace

// open runs before the connection is returned, so callers only ever receive a connected one; on
// failure the unique_ptr destroys it.
std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_plain(const Endpoint& endpoint,
                                                                          milliseconds timeout) {
    auto connection = std::make_unique<PlainConnection>();
    if (auto failed = connection->open(endpoint, timeout)) return std::unexpected(std::move(*failed));
    return connection;
}

}  // namespace tolvane::platform::http_detail
