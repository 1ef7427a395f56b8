#pragma once
// TLS for Asio streams over the system's SChannel: a client session that turns
// bytes from the peer into plain text and back (SchannelSession, in
// schannel_stream.cpp), and an Asio stream around any lower stream that Beast's
// HTTP and WebSocket code can use (SchannelStream).
//
// The system validates nothing itself (manual validation, no default client
// credentials): the caller checks the server's certificate right after the
// handshake, before it writes a byte of its own.
//
// A peer that ends the TCP stream without close_notify gives `stream_truncated`;
// close_notify gives `asio::error::eof`, as Asio's OpenSSL stream tells them apart.
// Records without data are read through.

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
// The newer credential form (SCH_CREDENTIALS) and the types it uses.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::platform::windows {

using error_code = boost::system::error_code;

enum class TlsErrc { stream_truncated = 1 };
// Errors of the session: SECURITY_STATUS values, and TlsErrc.
const boost::system::error_category& sspi_category();
const boost::system::error_category& tls_stream_category();
inline error_code make_error_code(TlsErrc e) { return {static_cast<int>(e), tls_stream_category()}; }
inline error_code sspi_error(SECURITY_STATUS status) { return {static_cast<int>(status), sspi_category()}; }

// One client side of a TLS connection. Input from the peer goes into `input`;
// what to send comes out through `out` parameters.
class SchannelSession {
public:
    SchannelSession() = default;
    ~SchannelSession();
    SchannelSession(const SchannelSession&) = delete;
    SchannelSession& operator=(const SchannelSession&) = delete;

    enum class Step {
        Send,      // send `out`, then call again
        NeedMore,  // read more into `input`, then call again
        Done,      // the handshake is over / plain text is in `plain`
        Closed,    // the peer sent close_notify
        Failed,    // `error` says why
    };

    // Sets up the credentials and the peer's name; SNI is sent for a host name,
    // never for an address literal.
    error_code start(std::string_view host);
    // One round of the handshake; call until Done or Failed.
    Step handshake(std::string& out);
    // Decrypts what `input` holds into `plain`. A message from the peer after the
    // handshake (a new ticket, a renegotiation) is answered through `out`.
    Step decrypt(std::string& out);
    // The largest plain text one record holds.
    std::size_t max_record() const { return sizes_.cbMaximumMessage; }
    // One record of `data` (at most max_record() bytes) appended to `out`.
    error_code encrypt(std::string_view data, std::string& out);
    // The close_notify alert, appended to `out`.
    error_code close_notify(std::string& out);
    // The server's certificate (free with CertFreeCertificateContext), or null.
    PCCERT_CONTEXT peer_certificate() const;
    // True when bytes from the peer wait inside the session.
    bool holds_input() const { return !input.empty() || !plain.empty(); }
    // True when the end of the TCP stream now is an orderly end: after
    // close_notify, or right after a record without data (wine's SChannel
    // reports close_notify as one).
    bool may_end() const { return closed || (empty_last_ && input.empty()); }

    error_code error;
    bool closed = false;  // close_notify received
    std::string input;    // from the peer, not yet used
    std::string plain;    // decrypted, not yet taken

private:
    Step run_token(std::string& out);
    // After a handshake: the record sizes, a protocol of TLS 1.2 or later, and
    // after a renegotiation the certificate of the first handshake.
    error_code check_established();

    CredHandle credentials_{};
    CtxtHandle context_{};
    bool have_credentials_ = false;
    bool have_context_ = false;
    bool renegotiating_ = false;
    bool empty_last_ = false;  // the last record held no data
    std::wstring target_;
    SecPkgContext_StreamSizes sizes_{};
    std::string first_certificate_;  // the server's, as the first handshake gave it
};

// A TLS client stream over `Next` (a TCP socket, or Beast's basic_stream).
// One read and one write may be pending at a time, as on a socket.
template <class Next>
class SchannelStream {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit SchannelStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }
    SchannelSession& session() noexcept { return session_; }
    const SchannelSession& session() const noexcept { return session_; }

    // The handshake as a client, after `session().start(host)`.
    template <class Handler>
    auto async_handshake(Handler&& handler) {
        return boost::asio::async_compose<Handler, void(error_code)>(HandshakeOp{*this}, handler, next_);
    }

    template <class Buffers, class Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        return boost::asio::async_compose<Handler, void(error_code, std::size_t)>(ReadOp<Buffers>{*this, buffers},
                                                                                  handler, next_);
    }

    template <class Buffers, class Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        return boost::asio::async_compose<Handler, void(error_code, std::size_t)>(WriteOp<Buffers>{*this, buffers},
                                                                                  handler, next_);
    }

    // Sends close_notify; the peer's answer is not waited for.
    template <class Handler>
    auto async_shutdown(Handler&& handler) {
        return boost::asio::async_compose<Handler, void(error_code)>(ShutdownOp{*this}, handler, next_);
    }

private:
    // Reads from the peer into the session's input.
    template <class Self>
    void read_more(Self& self) {
        next_.async_read_some(boost::asio::buffer(read_buffer_), std::move(self));
    }
    // A TCP end: orderly only after close_notify (or wine's form of it).
    error_code ended(const error_code& ec) const {
        if (ec == boost::asio::error::eof && !session_.may_end()) return make_error_code(TlsErrc::stream_truncated);
        return ec;
    }

    // What an operation sends lives in the stream: an operation moves as it runs.
    struct HandshakeOp {
        SchannelStream& s;
        enum { Start, Reading, Writing, Alerting } state = Start;

        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
            if (state == Reading) {
                if (ec) return self.complete(s.ended(ec));
                s.session_.input.append(s.read_buffer_.data(), n);
            } else if (state == Writing) {
                if (ec) return self.complete(ec);
            } else if (state == Alerting) {
                return self.complete(s.session_.error);
            }
            auto& out = s.read_out_;
            out.clear();
            switch (s.session_.handshake(out)) {
            case SchannelSession::Step::Send:
                state = Writing;
                return boost::asio::async_write(s.next_, boost::asio::buffer(out), std::move(self));
            case SchannelSession::Step::NeedMore:
                state = Reading;
                return s.read_more(self);
            case SchannelSession::Step::Done: return self.complete({});
            case SchannelSession::Step::Closed: return self.complete(make_error_code(TlsErrc::stream_truncated));
            case SchannelSession::Step::Failed:
                // The alert that tells the peer why, when the system made one.
                if (out.empty()) return self.complete(s.session_.error);
                state = Alerting;
                return boost::asio::async_write(s.next_, boost::asio::buffer(out), std::move(self));
            }
        }
    };

    template <class Buffers>
    struct ReadOp {
        SchannelStream& s;
        Buffers buffers;
        enum { Start, Reading, Writing } state = Start;

        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
            if (state == Reading) {
                if (ec) return self.complete(s.ended(ec), 0);
                s.session_.input.append(s.read_buffer_.data(), n);
            } else if (state == Writing) {
                if (ec) return self.complete(ec, 0);
            }
            auto& out = s.read_out_;
            for (;;) {
                out.clear();
                auto& plain = s.session_.plain;
                if (!plain.empty() || boost::asio::buffer_size(buffers) == 0) {
                    const auto copied = boost::asio::buffer_copy(buffers, boost::asio::buffer(plain));
                    plain.erase(0, copied);
                    return self.complete({}, copied);
                }
                if (s.session_.closed) return self.complete(boost::asio::error::eof, 0);
                switch (s.session_.decrypt(out)) {
                case SchannelSession::Step::Done: continue;
                case SchannelSession::Step::Send:
                    state = Writing;
                    return boost::asio::async_write(s.next_, boost::asio::buffer(out), std::move(self));
                case SchannelSession::Step::NeedMore:
                    state = Reading;
                    return s.read_more(self);
                case SchannelSession::Step::Closed: return self.complete(boost::asio::error::eof, 0);
                case SchannelSession::Step::Failed: return self.complete(s.session_.error, 0);
                }
            }
        }
    };

    template <class Buffers>
    struct WriteOp {
        SchannelStream& s;
        Buffers buffers;
        std::size_t taken = 0;
        bool writing = false;

        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
            if (writing) return self.complete(ec, ec ? 0 : taken);
            std::string plain(std::min(boost::asio::buffer_size(buffers), s.session_.max_record()), '\0');
            taken = boost::asio::buffer_copy(boost::asio::buffer(plain), buffers);
            if (taken == 0) return self.complete({}, 0);
            s.write_out_.clear();
            if (auto failed = s.session_.encrypt(plain, s.write_out_)) return self.complete(failed, 0);
            writing = true;
            boost::asio::async_write(s.next_, boost::asio::buffer(s.write_out_), std::move(self));
        }
    };

    struct ShutdownOp {
        SchannelStream& s;
        bool writing = false;

        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
            if (writing) return self.complete(ec);
            auto& out = s.write_out_;
            out.clear();
            if (auto failed = s.session_.close_notify(out)) return self.complete(failed);
            if (out.empty()) return self.complete({});
            writing = true;
            boost::asio::async_write(s.next_, boost::asio::buffer(out), std::move(self));
        }
    };

    Next next_;
    SchannelSession session_;
    std::array<char, 17 * 1024> read_buffer_{};
    std::string read_out_;   // of the handshake and of reads
    std::string write_out_;  // of writes and the shutdown
};

// Beast's WebSocket ends a TLS stream with close_notify, then the TCP stream.
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, SchannelStream<Next>& stream, Handler&& handler) {
    stream.async_shutdown([role, &stream, handler = std::forward<Handler>(handler)](error_code) mutable {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.next_layer(), std::move(handler));
    });
}

template <class Next>
void teardown(boost::beast::role_type role, SchannelStream<Next>& stream, error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

}  // namespace tolvane::platform::windows

template <>
struct boost::system::is_error_code_enum<tolvane::platform::windows::TlsErrc> : std::true_type {};
