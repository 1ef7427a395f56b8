#pragma once
// Whether an idle connection may carry a request: each system asks its own poll.

#include <boost/asio/ip/tcp.hpp>

namespace tolvane::platform::http_detail {

// True when an idle socket has nothing to read: a peer that closed it, or sent
// bytes nobody asked for, makes it unusable.
bool socket_quiet(boost::asio::ip::tcp::socket& socket);

}  // namespace tolvane::platform::http_detail
