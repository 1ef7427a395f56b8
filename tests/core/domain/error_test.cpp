/*
 * Checks error display texts, the UTF-8 helpers, channel closing and the embedded certificate
 * bundle. The BrokerError tests pin each kind's prefix and the printed form of the paper flag. The
 * channel test follows one channel until its only sender goes away, and another whose receiver is
 * gone.
 */
#include "domain/channel.hpp"
#include "domain/error.hpp"
#include "platform/os_error.hpp"
#include "platform/tls_roots.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace tolvane;

TEST(BrokerError, DisplayTexts) {
    EXPECT_EQ(BrokerError::config("x").display(), "config error: x");
    EXPECT_EQ(BrokerError::login("Login failed: y").display(), "login failed: Login failed: y");
    EXPECT_EQ(BrokerError::http("z").display(), "HTTP error: z");
    EXPECT_EQ(BrokerError::websocket("w").display(), "WebSocket error: w");
    EXPECT_EQ(BrokerError::json("j").display(), "JSON error: j");
    // The message is the system's own wording for the code.
    EXPECT_EQ(BrokerError::io(platform::io_error_text(ENOENT)).display(),
              "IO error: " + platform::io_error_text(ENOENT));
    // ENOENT is 2 on POSIX systems. Only this suffix is fixed, so the test holds whatever the
    // system's wording is.
    EXPECT_TRUE(platform::io_error_text(ENOENT).ends_with(" (os error 2)"));
    // Internal errors carry no prefix; the message is shown as given.
    EXPECT_EQ(BrokerError::internal("failed to spawn thread").display(), "failed to spawn thread");
    EXPECT_TRUE(BrokerError::internal("x").is_internal());
    EXPECT_FALSE(BrokerError::io("x").is_internal());
}

TEST(BrokerError, LiveAccountGuardShowsPaperFlagInDebugForm) {
    const std::string tail = "). Set allow_live = true to trade on live accounts.";
    // A missing paper flag prints as None, and a present one as Some(...).
    EXPECT_EQ(BrokerError::live_account_guard("unknown", std::nullopt).display(),
              "live account guard: account unknown is not a paper account (paperMoney=None" + tail);
    EXPECT_EQ(BrokerError::live_account_guard("A1", false).display(),
              "live account guard: account A1 is not a paper account (paperMoney=Some(false)" + tail);
    EXPECT_EQ(BrokerError::live_account_guard("A1", true).display(),
              "live account guard: account A1 is not a paper account (paperMoney=Some(true)" + tail);
}

TEST(Utf8, ValidationLengthAndLossyDecoding) {
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF0\x9F\x98"));      // truncated
    // Six bytes make five characters, because the two-byte sequence counts once.
    EXPECT_EQ(utf8_length("h\xC3\xA9llo"), 5u);
    // A single invalid byte becomes the three-byte replacement sequence.
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98" "x"), "\xEF\xBF\xBD" "x");  // one replacement for a cut sequence
}

TEST(Channel, ClosesWhenSendersGoAndRefusesSendsWithoutReceiver) {
    auto [tx, rx] = make_channel<int>();
    // The only sender is moved into the thread, so it is destroyed when the thread finishes. The
    // channel then closes once the 100 values are drained.
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < 100; ++i) tx.send(i);
    });
    producer.join();
    int expected = 0;
    for (;;) {
        // Values still queued come out in order before Closed is reported.
        auto got = rx.recv_timeout(std::chrono::seconds(1));
        if (got.status == RecvStatus::Closed) break;
        ASSERT_EQ(got.status, RecvStatus::Value);
        EXPECT_EQ(*got.value, expected++);
    }
    EXPECT_EQ(expected, 100);

    auto [tx2, rx2] = make_channel<int>();
    // An open, empty channel reports Timeout, not Closed.
    EXPECT_EQ(rx2.try_recv().status, RecvStatus::Timeout);
    { auto gone = std::move(rx2); }
    // The receiver was destroyed at the closing brace above, so send reports failure.
    EXPECT_FALSE(tx2.send(1));
    EXPECT_EQ(rx2.try_recv().status, RecvStatus::Closed);  // moved from on purpose
}

TEST(TlsRoots, BundleIsEmbedded) {
    auto pem = platform::builtin_root_certificates_pem();
    EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}
