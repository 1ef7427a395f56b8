#pragma once
// What each system's socket file gives the shared socket code, and the one
// helper they share.

#include "tws/socket.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace tws::detail {

// Resolves `host` (a name or an address, without brackets) and connects to
// the first of its addresses that answers before `deadline`. Fails with the
// texts the client passes on: "connecting to the gateway timed out",
// "cannot resolve the gateway host: {reason}" or the OS error of the last try,
// unless an earlier address refused: a refusal says the host is there and
// nothing listens, which outranks what the other addresses gave.
Result<std::unique_ptr<Socket>> connect_host(const std::string& host, const std::string& port, Deadline deadline,
                                             std::chrono::milliseconds send_timeout);

// The getaddrinfo flags of the gateway lookup. Never AI_ADDRCONFIG: with it
// loopback addresses count for nothing, so while no network is up `localhost`
// does not resolve (Windows; some glibc versions too).
int address_lookup_flags();

// Milliseconds left for a wait: -1 without a deadline, 0 once it passed.
int wait_milliseconds(Deadline deadline);

}  // namespace tws::detail
