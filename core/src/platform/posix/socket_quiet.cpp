/*
 * Polls an open socket once without waiting, and calls it quiet only when no event is ready, so a
 * hangup, an error or a failed poll all count as not quiet.
 */
#include "platform/asio/socket_quiet.hpp"

#include <poll.h>

namespace tolvane::platform::http_detail {

bool socket_quiet(boost::asio::ip::tcp::socket& socket) {
    if (!socket.is_open()) return false;
    pollfd entry{socket.native_handle(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

}  // namespace tolvane::platform::http_detail
