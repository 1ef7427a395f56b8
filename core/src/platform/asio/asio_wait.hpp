#pragma once
// Waiting for an asynchronous operation on an io_context that only the thread
// of its owner runs, so a wait can end at a deadline without cancelling it.

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace tolvane::platform {

// Runs handlers until `done` is set or the deadline passes; true when done.
inline bool drive(boost::asio::io_context& ioc, const bool& done, std::chrono::steady_clock::time_point deadline) {
    while (!done) {
        if (ioc.stopped()) ioc.restart();
        if (ioc.run_one_until(deadline) == 0) break;
    }
    return done;
}

}  // namespace tolvane::platform
