/*
 * Checks that decode_ws_message turns account, metrics, routing, settings and MESSAGE envelopes
 * into the expected WsMessage alternatives. A body that fails to decode must come back as
 * msg::Unhandled holding the type and the body exactly as received. Each Case carries the
 * envelope's type, account field and body text, plus the expected result. The local decode helper
 * builds the WsEnvelope from them. The Rejections suite also captures diagnostics, to check the
 * one line printed for a rejection. The debug test checks the whole ordered log written while the
 * debug switch is on.
 */
#include "dxtrade/stream/messages.hpp"

#include "core/diagnostics_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tolvane::dxtrade {
namespace {

// An empty body string stands for a null body, because Json::parse would throw on empty text. The
// account field defaults to null.
WsMessage decode(const std::string& type, const std::string& body, Json account = nullptr) {
    return decode_ws_message(WsEnvelope{type, std::move(account), body.empty() ? Json() : Json::parse(body)});
}

struct Case {
    const char* name;
    std::string type;
    // Passed as the envelope's account field. The cases show it is ignored for ACCOUNTS and
    // ACCOUNT_SWITCHED, and turned into text for ACCOUNT_METRICS: 7 gives "7" and true gives
    // "true".
    Json account;
    std::string body;
    WsMessage expected;  // an Unhandled holding the received body when the body must fail
};

// Found by gtest through argument-dependent lookup, so a failing parameter prints as its name
// instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Becomes the test name suffix, so every Case name must be unique and made only of letters, digits
// and underscores.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class AccountFamily : public ::testing::TestWithParam<Case> {};

TEST_P(AccountFamily, Decodes) {
    const Case& c = GetParam();
    EXPECT_EQ(decode(c.type, c.body, c.account), c.expected);
}

// Uses the same empty-means-null rule as decode, so each failing case compares against the body in
// the form the decoder received it.
WsMessage unhandled(const std::string& type, const std::string& body) {
    return msg::Unhandled{type, body.empty() ? Json() : Json::parse(body)};
}

// Leaves every other optional field unset, matching what the decoder produces when the wire object
// omits those keys.
DxTradeAccount account(Json id, std::optional<std::string> code = std::nullopt, std::optional<bool> paper = std::nullopt) {
    DxTradeAccount a;
    a.id = std::move(id);
    a.accountCode = std::move(code);
    a.paperMoney = paper;
    return a;
}

// Only equity is set; a decoded metrics body must leave every other field at its default to
// compare equal.
AccountMetrics equity(double value) {
    AccountMetrics m;
    m.equity = value;
    return m;
}

// The "extra" key shows that unknown top-level keys are ignored rather than failing the body.
const std::string kRoutes = R"({"defaultRoutes":{"A1":{"STOCK":"SMART","OPTION":"CBOE"}},"extra":[1]})";
// Array form: the single element is read positionally as the routes map.
const std::string kRouteArray = R"([{"A1":{}}])";
// The one numeric value "n" must fail the whole settings body, not just be dropped.
const std::string kNumericSetting = R"({"settings":{"a":"b","n":1}})";

// Points the cases pin down. availableAccounts takes both objects and positional arrays, filled in
// DxTradeAccount field order. "[null]" decodes to empty Accounts, but "[]" fails. A numeric
// accountId and a null switch body both give an empty id rather than failing. The metrics array
// form reads equity from the third position. Type names match exactly, so lower case or a trailing
// blank falls through to Unhandled.
INSTANTIATE_TEST_SUITE_P(
    Messages, AccountFamily,
    ::testing::Values(
        Case{"accounts_empty_object", "ACCOUNTS", nullptr, "{}", msg::Accounts{}},
        Case{"accounts_full", "ACCOUNTS", "ignored",
             R"({"currentAccount":{"id":1,"accountCode":"C1","paperMoney":true,"x":{}},
                 "availableAccounts":[{"id":null},["A2","C2",false,"CASH",["STOCK"],"USD"]]})",
             msg::Accounts{account(1, "C1", true),
                           {account(nullptr),
                            DxTradeAccount{"A2", "C2", false, "CASH", std::vector<std::string>{"STOCK"}, "USD"}}}},
        Case{"accounts_array_form", "ACCOUNTS", nullptr, R"([null])", msg::Accounts{}},
        Case{"accounts_empty_array_fails", "ACCOUNTS", nullptr, "[]", unhandled("ACCOUNTS", "[]")},
        Case{"accounts_null_list_fails", "ACCOUNTS", nullptr, R"({"availableAccounts":null})",
             unhandled("ACCOUNTS", R"({"availableAccounts":null})")},
        Case{"accounts_missing_id_fails", "ACCOUNTS", nullptr, R"({"availableAccounts":[{"id":1},{"accountCode":"X"}]})",
             unhandled("ACCOUNTS", R"({"availableAccounts":[{"id":1},{"accountCode":"X"}]})")},
        Case{"accounts_text_flag_fails", "ACCOUNTS", nullptr, R"({"currentAccount":{"id":1,"paperMoney":"true"}})",
             unhandled("ACCOUNTS", R"({"currentAccount":{"id":1,"paperMoney":"true"}})")},
        Case{"accounts_body_null_fails", "ACCOUNTS", nullptr, "", unhandled("ACCOUNTS", "")},
        Case{"switched", "ACCOUNT_SWITCHED", "E", R"({"accountId":"A9"})", msg::AccountSwitched{"A9"}},
        Case{"switched_number_id", "ACCOUNT_SWITCHED", nullptr, R"({"accountId":42})", msg::AccountSwitched{""}},
        Case{"switched_null_body", "ACCOUNT_SWITCHED", nullptr, "", msg::AccountSwitched{""}},
        Case{"metrics_number_account", "ACCOUNT_METRICS", 7, R"({"allMetrics":{"equity":5}})",
             msg::AccountMetricsUpdate{equity(5), "7"}},
        Case{"metrics_array_form", "ACCOUNT_METRICS", true, R"([[null,null,2.5]])",
             msg::AccountMetricsUpdate{equity(2.5), "true"}},
        Case{"metrics_null", "ACCOUNT_METRICS", nullptr, R"({"allMetrics":null})",
             unhandled("ACCOUNT_METRICS", R"({"allMetrics":null})")},
        Case{"metrics_missing", "ACCOUNT_METRICS", nullptr, "{}", unhandled("ACCOUNT_METRICS", "{}")},
        Case{"metrics_empty_array", "ACCOUNT_METRICS", nullptr, "[]", unhandled("ACCOUNT_METRICS", "[]")},
        Case{"metrics_text_amount_fails", "ACCOUNT_METRICS", nullptr, R"({"allMetrics":{"equity":"5"}})",
             unhandled("ACCOUNT_METRICS", R"({"allMetrics":{"equity":"5"}})")},
        Case{"routes", "ZEVU_DEFAULT_BROKERAGE_ROUTING", nullptr, kRoutes,
             msg::DefaultRoutes{RouteMap{{"A1", {{"STOCK", "SMART"}, {"OPTION", "CBOE"}}}}}},
        Case{"routes_array_form", "ZEVU_DEFAULT_BROKERAGE_ROUTING", nullptr, kRouteArray,
             msg::DefaultRoutes{RouteMap{{"A1", {}}}}},
        Case{"routes_inner_number_fails", "ZEVU_DEFAULT_BROKERAGE_ROUTING", nullptr,
             R"({"defaultRoutes":{"A1":{"STOCK":1}}})",
             unhandled("ZEVU_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":{"STOCK":1}}})")},
        Case{"routes_missing_fails", "ZEVU_DEFAULT_BROKERAGE_ROUTING", nullptr, "{}",
             unhandled("ZEVU_DEFAULT_BROKERAGE_ROUTING", "{}")},
        Case{"settings", "USER_SETTINGS", nullptr, R"({"settings":{"a":"b"}})",
             msg::UserSettings{SettingsMap{{"a", "b"}}}},
        Case{"settings_empty", "USER_SETTINGS", nullptr, R"({"settings":{}})", msg::UserSettings{}},
        Case{"settings_number_fails", "USER_SETTINGS", nullptr, kNumericSetting,
             unhandled("USER_SETTINGS", kNumericSetting)},
        Case{"settings_two_elements_fail", "USER_SETTINGS", nullptr, R"([{},{}])",
             unhandled("USER_SETTINGS", R"([{},{}])")},
        Case{"unknown_lower_case", "accounts", nullptr, "{}", unhandled("accounts", "{}")},
        Case{"unknown_trailing_blank", "ACCOUNTS ", nullptr, "{}", unhandled("ACCOUNTS ", "{}")},
        Case{"unknown_empty", "", nullptr, "[1]", unhandled("", "[1]")}),
    case_name);

// Rejections are looked for inside "MESSAGE" bodies.
class Rejections : public ::testing::TestWithParam<Case> {};

TEST_P(Rejections, Decodes) {
    const Case& c = GetParam();
    // The capture must start before decoding, so that the rejection line printed inside
    // decode_ws_message is collected.
    tolvane::testing::CapturedDiagnostics captured;
    WsMessage message = decode(c.type, c.body, c.account);
    const std::string printed = captured.text();
    EXPECT_EQ(message, c.expected);
    // An OrderRejected result must print exactly one line, built from its own symbol and reason.
    if (auto* r = std::get_if<msg::OrderRejected>(&message)) {
        // Printed whatever the debug switch says.
        EXPECT_EQ(printed, "[ws] ORDER REJECTED: symbol=" + r->symbol + " reason=" + r->reason + "\n");
    } else {
        // Any other outcome, including a MESSAGE body with no qualifying entry, must print
        // nothing.
        EXPECT_EQ(printed, "");
    }
}

// Builds one element of a MESSAGE array, with parameters spliced in as raw JSON text. The category
// defaults to TRADE_LOG, the only one that qualifies.
std::string trade_log(const std::string& parameters, const std::string& category = "TRADE_LOG") {
    return R"({"messageCategory":")" + category + R"(","parametersTO":)" + parameters + "}";
}

// The first entry has an empty rejectReason and the second a lower-case status, so both are
// skipped. The third wins and the fourth is never reached. Its orderKey 123 is a number, so
// orderCode "C9" becomes the key. The "|" inside the reason is kept whole.
const std::string kFirstQualifies =
    "[" + trade_log(R"({"orderStatus":"REJECTED","rejectReason":"","symbol":"X"})") + "," +
    trade_log(R"({"orderStatus":"rejected","rejectReason":"lower"})") + "," +
    trade_log(R"({"orderStatus":"REJECTED","rejectReason":"No | funds","symbol":"AAPL","orderKey":123,"orderCode":"C9"})") +
    "," + trade_log(R"({"orderStatus":"REJECTED","rejectReason":"second","orderKey":"K2"})") + "]";
// An orderKey given as text wins over orderCode even when it is empty, so the expected key is "".
// A missing symbol gives "".
const std::string kEmptyKey =
    "[" + trade_log(R"({"orderStatus":"REJECTED","rejectReason":"r","orderKey":"","orderCode":"C"})") + "]";
// The number, the string, the wrong category and the array parametersTO are each skipped without
// failing, so nothing qualifies.
const std::string kNotTradeLog = "[1,\"x\"," + trade_log(R"({"orderStatus":"REJECTED","rejectReason":"r"})", "OTHER") +
                                 "," + trade_log("[]") + "]";

// When no entry qualifies, or the body is not an array at all, the result is Unhandled with the
// body unchanged.
INSTANTIATE_TEST_SUITE_P(
    Messages, Rejections,
    ::testing::Values(Case{"first_qualifying", "MESSAGE", nullptr, kFirstQualifies,
                         msg::OrderRejected{"C9", "AAPL", "No | funds"}},
                    Case{"empty_order_key_wins", "MESSAGE", nullptr, kEmptyKey, msg::OrderRejected{"", "", "r"}},
                    Case{"none_qualifies", "MESSAGE", nullptr, kNotTradeLog, unhandled("MESSAGE", kNotTradeLog)},
                    Case{"empty_array", "MESSAGE", nullptr, "[]", unhandled("MESSAGE", "[]")},
                    Case{"not_an_array", "MESSAGE", nullptr, R"({"a":1})", unhandled("MESSAGE", R"({"a":1})")}),
    case_name);

// With debugging on, the expected log shows several things. Raw bodies are printed for ORDERS and
// SHORT_LOCATE_QUOTE, with object keys sorted. A failed ACCOUNT_METRICS body prints nothing.
// Successful USER_SETTINGS, routes and switch messages each print one summary line. An unknown
// type prints nothing.
TEST(DecodeWsMessageDebug, PrintsRawBodiesFailuresAndSuccessLines) {
    tolvane::testing::DebugSwitch debug(true);
    tolvane::testing::CapturedDiagnostics captured;
    decode("ORDERS", "");
    decode("ACCOUNT_METRICS", "{}");
    decode("USER_SETTINGS", R"({"settings":{}})");
    decode("USER_SETTINGS", "[]");
    decode("SHORT_LOCATE_QUOTE", R"({"b":2,"a":[1]})");
    decode("ZEVU_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A\"1":{"STOCK":"R\n"}}})");
    decode("ACCOUNT_SWITCHED", R"({"accountId":"A2"})");
    decode("NOT_A_TYPE", "{}");
    // The pattern is anchored with ^ and $, so extra or reordered lines make it fail. The routes
    // line shows embedded quote and newline characters escaped.
    EXPECT_THAT(captured.text(), ::testing::ContainsRegex(
        "^\\[ws\\] ORDERS raw body: null\n"
        "\\[ws\\] Failed to parse ORDERS body: invalid type: null, expected a sequence\n"
        "\\[ws\\] USER_SETTINGS: 0 keys\n"
        "\\[ws\\] Failed to parse USER_SETTINGS: invalid length 0, expected struct UserSettingsBody with 1 element\n"
        "\\[ws\\] SHORT_LOCATE_QUOTE raw body: \\{\"a\":\\[1\\],\"b\":2\\}\n"
        "\\[ws\\] Failed to convert SHORT_LOCATE_QUOTE body to ShortLocateRequest\n"
        "\\[ws\\] DEFAULT_ROUTES: \\{\"A\\\\\"1\": \\{\"STOCK\": \"R\\\\n\"\\}\\}\n"
        "\\[ws\\] ACCOUNT_SWITCHED to A2\n$"));
}

}  // namespace
}  // namespace tolvane::dxtrade
