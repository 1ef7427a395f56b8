/*
 * Calls an open socket quiet when a zero-timeout poll reports nothing: no readable data, hangup or
 * error.
 */
#include "platform/asio/socket_quiet.hpp"

#include <winsock2.h>

namespace tolvane::platform::http_detail {

bool socket_quiet(boost::asio::ip::tcp::socket& socket) {
    if (!socket.is_open()) return false;
    WSAPOLLFD entry{socket.native_handle(), POLLRDNORM, 0};
    return ::WSAPoll(&entry, 1, 0) == 0;
}

}  // namespace tolvane::platform::http_detail
