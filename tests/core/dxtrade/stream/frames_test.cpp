/*
 * Tests the stream readers. parse_ws_frame cuts a websocket frame at bars outside JSON strings and
 * keeps the first 36-character id as the tracking id. It reads each JSON part as an envelope,
 * giving a decoded message, an Unhandled one, or an entry in unread when the type shows but the
 * body does not decode. FrameJoiner carries an envelope cut across messages into the next one.
 * Further cases pin read_ws_envelope's errors and nesting limit, split_frame_parts, survival of
 * randomly damaged frames, and the diagnostic lines printed with debug on.
 */
#include "dxtrade/stream/frames.hpp"
#include "dxtrade/stream/to_events.hpp"

#include "core/diagnostics_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolvane::dxtrade {
namespace {

// A 36-byte id in the usual dashed hex form.
const std::string kId = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// The message types of a frame's messages, Unhandled ones as "?TYPE".
std::vector<std::string> types_of(const WsFrame& frame) {
    std::vector<std::string> types;
    for (const WsMessage& m : frame.messages) {
        if (auto* u = std::get_if<msg::Unhandled>(&m)) {
            types.push_back("?" + u->message_type);
        } else {
            types.push_back("#" + std::to_string(m.index()));
        }
    }
    return types;
}

// types is written as types_of gives it, and tracking_id is empty when no part is taken as an id.
struct FrameCase {
    const char* name;
    std::string text;
    std::optional<std::string> tracking_id;
    std::vector<std::string> types;
};

// gtest prints only the case name on failure instead of the whole frame text.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, GivesTrackingIdAndMessages) {
    const FrameCase& c = GetParam();
    WsFrame frame = parse_ws_frame(c.text);
    EXPECT_EQ(frame.tracking_id, c.tracking_id);
    EXPECT_EQ(types_of(frame), c.types);
}

// Digit parts are dropped as length prefixes, and only the first 36-byte part counts as the id,
// even 36 dashes. Text glued to an envelope makes that part unreadable, a bar inside a string does
// not cut, and an unreadable part does not stop later parts. JSON that is not an envelope gives
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTable,
    ::testing::Values(
        FrameCase{"empty", "", std::nullopt, {}},
        FrameCase{"only_bars", "|||", std::nullopt, {}},
        FrameCase{"only_prefixes", "12|0|345|", std::nullopt, {}},
        FrameCase{"prefix_id_zero_and_junk", "40|" + kId + "|0|X", kId, {}},
        FrameCase{"one_envelope", "17|{\"type\":\"PING\"}", std::nullopt, {"?PING"}},
        FrameCase{"two_envelopes_in_order", "17|{\"type\":\"ONE\"}|17|{\"type\":\"TWO\"}", std::nullopt,
                  {"?ONE", "?TWO"}},
        FrameCase{"envelope_glued_to_next_prefix_is_lost", "{\"type\":\"ONE\"}17|{\"type\":\"TWO\"}", std::nullopt,
                  {"?TWO"}},
        FrameCase{"bar_inside_a_string_stays_in_the_envelope",
                  "60|{\"type\":\"A|B\",\"body\":{\"reason\":\"x | y \\\"|\\\" z\"}}|8|{\"type\":\"C\"}",
                  std::nullopt, {"?A|B", "?C"}},
        FrameCase{"escaped_backslash_ends_the_string", "{\"type\":\"A\\\\\"}|{\"type\":\"B\"}", std::nullopt,
                  {"?A\\", "?B"}},
        FrameCase{"second_id_is_not_taken", kId + "|" + std::string(36, '-') + "|{\"type\":\"A\"}", kId,
                  {"?A"}},
        FrameCase{"thirty_six_digits_are_a_prefix", std::string(36, '7') + "|" + std::string(36, '-'),
                  std::string(36, '-'), {}},
        FrameCase{"upper_case_hex_id", "ABCDEF01-2345-6789-ABCD-EF0123456789", "ABCDEF01-2345-6789-ABCD-EF0123456789",
                  {}},
        FrameCase{"35_and_37_bytes_are_not_ids", kId.substr(1) + "|" + kId + "a", std::nullopt, {}},
        FrameCase{"json_that_is_not_an_envelope", "[1,2]|\"text\"|{\"body\":1}", std::nullopt, {}},
        FrameCase{"unreadable_part_keeps_the_rest", "{\"type\":|{\"type\":\"OK\"}", std::nullopt, {"?OK"}},
        FrameCase{"array_envelope", "[\"A\",null,{\"k\":1}]", std::nullopt, {"?A"}},
        FrameCase{"unterminated_string_keeps_the_rest", "{\"type\":\"A|{\"type\":\"B\"}", std::nullopt, {"?B"}},
        FrameCase{"decoded_message", "{\"type\":\"ACCOUNT_SWITCHED\",\"body\":{\"accountId\":\"A1\"}}",
                  std::nullopt, {"#1"}}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// All messages go to one joiner in order; types collects the messages of every frame it returns.
struct JoinCase {
    const char* name;
    std::vector<std::string> messages;
    std::vector<std::string> types;  // of all frames together
    bool holding;                    // still waiting for a rest at the end
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class FrameJoinTable : public ::testing::TestWithParam<JoinCase> {};

TEST_P(FrameJoinTable, JoinsEnvelopesCutAcrossMessages) {
    const JoinCase& c = GetParam();
    FrameJoiner joiner;
    std::vector<std::string> types;
    for (const std::string& message : c.messages) {
        const auto more = types_of(joiner.take(message));
        types.insert(types.end(), more.begin(), more.end());
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(joiner.holding(), c.holding);
}

// Cuts anywhere are joined, even inside a string after a bar or inside a two-byte UTF-8 character.
// When the rest never comes, holding stays true and only the complete envelope is given.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameJoinTable,
    ::testing::Values(
        JoinCase{"cut_after_the_first_byte", {"17|{", "\"type\":\"ONE\"}"}, {"?ONE"}, false},
        JoinCase{"cut_in_the_middle_of_the_second",
                 {"17|{\"type\":\"ONE\"}|17|{\"ty", "pe\":\"TWO\"}|17|{\"type\":\"THREE\"}"}, {"?ONE", "?TWO", "?THREE"},
                 false},
        JoinCase{"cut_before_the_last_byte", {"17|{\"type\":\"ONE\"", "}|"}, {"?ONE"}, false},
        JoinCase{"cut_in_three", {"28|{\"type\"", ":\"LONG\",", "\"body\":[1,2]}"}, {"?LONG"}, false},
        JoinCase{"cut_inside_a_string_after_a_bar", {"23|{\"type\":\"A|B", "\",\"body\":1}"}, {"?A|B"}, false},
        JoinCase{"cut_inside_a_two_byte_character", {"12|{\"type\":\"\xC3", "\x89\"}"}, {"?\xC3\x89"}, false},
        JoinCase{"cut_right_after_the_prefix", {"17|", "{\"type\":\"ONE\"}"}, {"?ONE"}, false},
        // The prefixes are unreliable: a complete envelope reads alone whatever its
        // prefix says, and one whose prefix is too short is no cut one.
        JoinCase{"complete_envelope_behind_a_too_long_prefix", {"999|{\"type\":\"ONE\"}", "17|{\"type\":\"TWO\"}"},
                 {"?ONE", "?TWO"}, false},
        JoinCase{"cut_envelope_behind_a_too_short_prefix", {"5|{\"type\":\"ON", "E\"}"}, {}, false},
        JoinCase{"cut_envelope_without_a_prefix", {"{\"type\":\"ON", "E\"}"}, {}, false},
        JoinCase{"rest_never_came", {"17|{\"type\":\"ONE\"}|17|{\"type\":\"TW"}, {"?ONE"}, true}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// Each case's envelope follows an arbitrary "9|" prefix. The type and account are noted whenever
// they show, even when the body does not decode: a number beyond a double, a lone surrogate, or a
// wrong body shape. A numeric account shows as "7" and a missing one as an empty string.
TEST(ParseWsFrame, NotesEnvelopesThatCouldNotBeRead) {
    struct Case {
        const char* name;
        std::string part;
        std::optional<std::pair<std::string, std::string>> noted;  // type and account
    };
    const Case cases[] = {
        {"number_beyond_a_double", R"({"type":"POSITIONS","accountId":"A1","body":[{"quantity":1e400}]})",
         std::pair{"POSITIONS", "A1"}},
        {"lone_surrogate", R"({"accountId":"A1","body":[{"symbol":"\uDFAA"}],"type":"ORDERS"})",
         std::pair{"ORDERS", "A1"}},
        {"array_form", R"(["ACCOUNT_METRICS",7,{"allMetrics":{"equity":1e400}}])", std::pair{"ACCOUNT_METRICS", "7"}},
        {"body_of_the_wrong_shape", R"({"type":"POSITIONS","body":[{"quantity":"2"}]})", std::pair{"POSITIONS", ""}},
        {"no_type_to_be_seen", R"({"type":)", std::nullopt},
        {"readable", R"({"type":"POSITIONS","accountId":"A1","body":[]})", std::nullopt},
    };
    // Rejections are printed, so they are captured here.
    tolvane::testing::CapturedDiagnostics captured;
    for (const auto& c : cases) {
        const WsFrame frame = parse_ws_frame("9|" + c.part);
        if (!c.noted) {
            EXPECT_TRUE(frame.unread.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(frame.unread.size(), 1u) << c.name;
        EXPECT_EQ(frame.unread[0].type, c.noted->first) << c.name;
        EXPECT_EQ(frame.unread[0].account, c.noted->second) << c.name;
        EXPECT_FALSE(frame.unread[0].reason.empty()) << c.name;
    }
}

// The body is kept as a JSON value, and its repeated key "a" keeps its last value "y". A numeric
// accountId does not stop the message from reading.
TEST(ParseWsFrame, UnhandledKeepsTypeAndBodyAsReceived) {
    WsFrame frame = parse_ws_frame(R"({"body":{"b":[1,{"z":null}],"a":"x","a":"y"},"type":"NEW_KIND","accountId":7})");
    ASSERT_EQ(frame.messages.size(), 1u);
    const auto& u = std::get<msg::Unhandled>(frame.messages[0]);
    EXPECT_EQ(u.message_type, "NEW_KIND");
    EXPECT_EQ(u.body, Json::parse(R"({"a":"y","b":[1,{"z":null}]})"));
}

struct EnvelopeErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

void PrintTo(const EnvelopeErrorCase& c, std::ostream* os) { *os << c.name; }

class EnvelopeErrors : public ::testing::TestWithParam<EnvelopeErrorCase> {};

// The text ends with the line and column where the reader stopped.
TEST_P(EnvelopeErrors, NameTheProblemAndPlace) {
    auto read = read_ws_envelope(GetParam().text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text(), GetParam().error);
}

// Columns count from 1, and lines count newlines, as in duplicate_body. An empty array is refused
// as too short, while a fourth element gives "trailing characters".
INSTANTIATE_TEST_SUITE_P(
    Envelopes, EnvelopeErrors,
    ::testing::Values(
        EnvelopeErrorCase{"duplicate_type", R"({"type":"A","type":"B"})", "duplicate field `type` at line 1 column 18"},
        EnvelopeErrorCase{"duplicate_body", "{\"type\":\"A\",\n\"body\":1,\"body\":2}",
                          "duplicate field `body` at line 2 column 15"},
        EnvelopeErrorCase{"missing_type", R"({"accountId":1})", "missing field `type` at line 1 column 15"},
        EnvelopeErrorCase{"type_not_text", R"({"type":null})", "invalid type: null, expected a string at line 1 column 12"},
        EnvelopeErrorCase{"type_is_object", R"({"type":{}})", "invalid type: map, expected a string at line 1 column 10"},
        EnvelopeErrorCase{"scalar", "\"QUOTE\"",
                          "invalid type: string \"QUOTE\", expected struct WsEnvelope at line 1 column 7"},
        EnvelopeErrorCase{"empty_array", "[]",
                          "invalid length 0, expected struct WsEnvelope with 3 elements at line 1 column 2"},
        EnvelopeErrorCase{"array_too_long", R"(["A",1,2,3])", "trailing characters at line 1 column 10"},
        EnvelopeErrorCase{"trailing_text", R"({"type":"A"} x)", "trailing characters at line 1 column 14"}),
    [](const ::testing::TestParamInfo<EnvelopeErrorCase>& info) { return std::string(info.param.name); });

// Whitespace around the envelope is accepted and the undeclared "x" is walked over. A one-element
// array leaves accountId and body null, and a repeated undeclared key is not treated as a
// duplicate.
TEST(ReadWsEnvelope, ReadsBothFormsWithDefaults) {
    auto object = read_ws_envelope(" \n{\"x\":[[[{}]]],\"type\":\"T\",\"accountId\":\"A\",\"body\":[1.5]}\t ");
    ASSERT_TRUE(object.has_value()) << object.error().text();
    EXPECT_EQ(object->type, "T");
    EXPECT_EQ(object->accountId, Json("A"));
    EXPECT_EQ(object->body, Json::parse("[1.5]"));

    auto single = read_ws_envelope(R"(["T"])");
    ASSERT_TRUE(single.has_value()) << single.error().text();
    EXPECT_TRUE(single->accountId.is_null());
    EXPECT_TRUE(single->body.is_null());

    auto repeated_other = read_ws_envelope(R"({"x":1,"x":2,"type":"T"})");
    EXPECT_TRUE(repeated_other.has_value());
}

// The envelope object is the first level, so 126 array levels in the body make 127 and read, while
// 127 make 128 and are refused.
TEST(ReadWsEnvelope, NestingLimitCountsTheEnvelopeAsFirstLevel) {
    auto body_of_depth = [](int levels) {
        return "{\"type\":\"T\",\"body\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    auto deepest = read_ws_envelope(body_of_depth(126));  // 127 levels in all
    ASSERT_TRUE(deepest.has_value()) << deepest.error().text();

    auto too_deep = read_ws_envelope(body_of_depth(127));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().text().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << too_deep.error().text();

    // The outer array plus 127 levels in the account slot exceed the same limit.
    auto in_account = read_ws_envelope("[\"T\"," + std::string(127, '[') + "]");
    ASSERT_FALSE(in_account.has_value());
    EXPECT_EQ(in_account.error().text().rfind("recursion limit exceeded", 0), 0u) << in_account.error().text();
}

// A million levels in the body are refused by the limit rather than overflowing the stack; a frame
// of a million '{' gives no messages.
TEST(ReadWsEnvelope, HostileNestingNeverOverflows) {
    const int levels = 1'000'000;
    std::string nested = std::string(levels, '[') + std::string(levels, ']');
    EXPECT_FALSE(read_ws_envelope("{\"type\":\"T\",\"body\":" + nested + "}").has_value());
    // An undeclared member is walked over without the limit, and without recursion.
    auto skipped = read_ws_envelope("{\"other\":" + nested + ",\"type\":\"T\"}");
    ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
    EXPECT_EQ(parse_ws_frame(std::string(levels, '{')).messages.size(), 0u);
}

// The byte 0xff is not valid UTF-8, so the string and the envelope are refused.
TEST(ReadWsEnvelope, RefusesInvalidUtf8) {
    EXPECT_FALSE(read_ws_envelope("{\"type\":\"\xff\"}").has_value());
}

// Two bars in a row give an empty part, and an escaped quote does not end a string, so the bar
// after it stays inside.
TEST(SplitFrameParts, SplitsOnlyOutsideStrings) {
    EXPECT_EQ(split_frame_parts("a|b||c"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_EQ(split_frame_parts(R"(1|{"r":"x|y"}|2)"), (std::vector<std::string_view>{"1", R"({"r":"x|y"})", "2"}));
    EXPECT_EQ(split_frame_parts(R"("\"|"|z)"), (std::vector<std::string_view>{R"("\"|")", "z"}));
}

// The string opened before "cut" is not closed where expected, yet every bar still cuts, so
// {"z":1} comes out as a part of its own.
TEST(SplitFrameParts, UnterminatedStringDoesNotSwallowLaterEnvelopes) {
    EXPECT_EQ(split_frame_parts(R"({"type":"X","r":"cut|y|{"z":1})"),
              (std::vector<std::string_view>{R"({"type":"X","r":"cut)", "y", R"({"z":1})"}));
}

// Outside input: damaged frames give messages or skipped parts, never a crash.
TEST(ParseWsFrame, DamagedFramesAreSurvived) {
    // Starting frames that cover many message types and both envelope forms, for the edits below
    // to damage.
    const std::vector<std::string> frames = {
        R"(40|{"type":"QUOTE","body":[{"symbol":"A","bid":1,"ask":2,"date":3},["B",1]]})",
        R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1,"quantity":-2,"instruments":{"X":{}},"legs":[{}]}]})",
        R"({"type":"LADDER","body":[{"orderBookSymbol":["A","ORDER"],"bids":[[1,2,[["Q",3]]]]}]}|{"type":"X"})",
        R"({"type":"TIME_AND_SALE","body":[{"symbol":"A","list":[[1,"Q",2,3,"T"]]}]})",
        R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1,"offerQuantity":5,"createdTime":99}]})",
        R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r"}}]})",
        R"(["ACCOUNTS",1,{"currentAccount":{"id":1},"availableAccounts":[[2,"c",true,"t",["S"],"U"]]}])",
    };
    // Structural JSON characters, digits, escape letters, a byte that is not valid UTF-8, and NUL.
    const std::string alphabet = std::string("{}[]\",:|0-9.eE\\ntfu\xff") + std::string(1, '\0');
    // A fixed seed makes every round and any failing frame the same on each run.
    std::mt19937 random(20240611);
    tolvane::testing::CapturedDiagnostics captured;  // rejections are always printed
    // Each round applies 1 to 4 edits: replace a byte, erase up to 8 bytes, or insert one. It
    // stops early if the frame empties.
    for (int round = 0; round < 4000; ++round) {
        std::string frame = frames[random() % frames.size()];
        for (int edits = 1 + random() % 4; edits > 0 && !frame.empty(); --edits) {
            const std::size_t at = random() % frame.size();
            switch (random() % 3) {
                case 0: frame[at] = alphabet[random() % alphabet.size()]; break;
                case 1: frame.erase(at, 1 + random() % 8); break;
                default: frame.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            }
        }
        // There is no expectation; a round passes if parsing and converting its messages to events
        // do not crash.
        for (WsMessage& m : parse_ws_frame(frame).messages) ws_message_to_events(std::move(m));
    }
}

// Members are built in order, so debug is switched on before capture starts.
class ParseWsFrameDebug : public ::testing::Test {
protected:
    tolvane::testing::DebugSwitch debug{true};
    tolvane::testing::CapturedDiagnostics captured;
};

// The lines must appear consecutively in this order. The second id is reported as a non-JSON part
// because only the first is taken, and the JSON array [1,2] is reported the same way. Messages
// print accountId as JSON, quoted or null.
TEST_F(ParseWsFrameDebug, ReportsEachPart) {
    parse_ws_frame("40|" + kId + "|X|" + kId + R"(|{"type":|[1,2]|{"type":"A","accountId":"u1"}|["B"])");
    EXPECT_THAT(captured.text(), ::testing::ContainsRegex(
        "\\[ws\\] Non-JSON frame part \\(1 chars\\): X\n"
        "\\[ws\\] Non-JSON frame part \\(36 chars\\): 0a1b2c3d-4e5f-6789-abcd-ef0123456789\n"
        "\\[ws\\] Failed to parse envelope: .* at line 1 column 8 \\| raw: \\{\"type\":\n"
        "\\[ws\\] Non-JSON frame part \\(5 chars\\): \\[1,2\\]\n"
        "\\[ws\\] Got message type=A accountId=\"u1\"\n"
        "\\[ws\\] Got message type=B accountId=null\n"));
}

// Unhandled messages are reported when converted, not when parsed, with the body printed with
// sorted keys as the last line.
TEST_F(ParseWsFrameDebug, ReportsUnhandledMessagesAtConversion) {
    for (WsMessage& m : parse_ws_frame(R"({"type":"NEW","body":{"b":[1,2.5],"a":"x"}})").messages) {
        ws_message_to_events(std::move(m));
    }
    EXPECT_THAT(captured.text(),
                ::testing::ContainsRegex("Unhandled message type=NEW body=\\{\"a\":\"x\",\"b\":\\[1,2.5\\]\\}\n$"));
}

}  // namespace
}  // namespace tolvane::dxtrade
