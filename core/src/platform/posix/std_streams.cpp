/*
 * Thin wrappers over the standard descriptors: filling closed ones with the null device, ignoring
 * SIGPIPE, checking for a terminal and writing in a loop.
 */
#include "platform/std_streams.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tolvane::platform {
namespace {

int descriptor(StdStream stream) { return stream == StdStream::Output ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

void reserve_std_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only a descriptor that fcntl reports as closed (EBADF) is filled; an open one, or any
        // other error, is left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        // The lower numbers are open by this point, so open normally hands back fd itself, and
        // that descriptor stays open.
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

bool is_terminal(StdStream stream) { return ::isatty(descriptor(stream)) == 1; }

int write_all(StdStream stream, std::string_view text) {
    const int fd = descriptor(stream);
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace tolvane::platform
