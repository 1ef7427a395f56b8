/*
 * Table-driven tests of parse_command_line. Each case puts a program path in front of its own
 * arguments. The exit cases check three things: the text printed, whether it goes to stdout, and
 * the exit status, for help, version and usage errors. The run cases check the config path and the
 * subcommand picked. One last test checks that the usage line uses the name of the program as
 * invoked.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

using namespace tolvane::cli;

namespace {

// Ends every top-level error. usage_error builds "error: " + message + this tail.
const std::string top_usage_tail =
    "\n\nUsage: tolvane-cli [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n";

// Expected both for no arguments (on stderr, status 2) and for any help request (on stdout, status
// 0).
const std::string top_help =
    "Halvorn Trader CLI\n"
    "\n"
    "Usage: tolvane-cli [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  status         Connect and show account status\n"
    "  positions      Connect and show open positions\n"
    "  orders         Connect and show pending orders\n"
    "  accounts       Show accounts\n"
    "  probe-history  Probe trade journal and trade history endpoints (dumps raw JSON)\n"
    "  help           Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -c, --config <CONFIG>  Path to config file\n"
    "  -h, --help             Print help\n"
    "  -V, --version          Print version\n";

const std::string status_help =
    "Connect and show account status\n\nUsage: tolvane-cli status\n\nOptions:\n  -h, --help  Print help\n";

// Help and version cases go to stdout with status 0. Every error case goes to stderr with status
// 2.
struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    bool to_stdout;
    int status;
    std::string text;
};

class CommandLineExit : public testing::TestWithParam<ExitCase> {};

TEST_P(CommandLineExit, EndsWithTextStreamAndStatus) {
    const ExitCase& c = GetParam();
    // A full path is given on purpose. UsageNamesTheProgramAsInvoked shows that only its last
    // component shows up in usage lines.
    std::vector<std::string> args{"/usr/local/bin/tolvane-cli"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto parsed = parse_command_line(args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().to_stdout, c.to_stdout);
    EXPECT_EQ(parsed.error().status, c.status);
    EXPECT_EQ(parsed.error().text, c.text);
}

// Errors before a subcommand is known end with the top-level usage.
std::string usage_error(const std::string& message) { return "error: " + message + top_usage_tail; }
// Errors after a subcommand use that subcommand's usage, which has no [OPTIONS] or <COMMAND>.
std::string status_error(const std::string& message) {
    return "error: " + message + "\n\nUsage: tolvane-cli status\n\nFor more information, try '--help'.\n";
}

// Some cases pin down parsing choices. "-c --help" is a missing value, not a config named --help.
// "help balance" fails the same way as "balance". An option after the subcommand is refused even
// when it is valid before it. A lone 0xE9 byte in a value makes the whole command line invalid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineExit,
    testing::Values(
        ExitCase{"no_arguments", {}, false, 2, top_help},
        ExitCase{"long_help", {"--help"}, true, 0, top_help},
        ExitCase{"short_help_after_config", {"-c", "x.toml", "-h"}, true, 0, top_help},
        ExitCase{"help_word", {"help"}, true, 0, top_help},
        ExitCase{"help_of_subcommand", {"help", "status"}, true, 0, status_help},
        ExitCase{"subcommand_help_flag", {"status", "--help"}, true, 0, status_help},
        ExitCase{"version_short", {"-V"}, true, 0, "tolvane-cli 0.9.144 (99cfe9f8)\n"},
        ExitCase{"version_long", {"--version"}, true, 0, "tolvane-cli 0.9.144 (99cfe9f8)\n"},
        ExitCase{"unknown_subcommand", {"balance"}, false, 2, usage_error("unrecognized subcommand 'balance'")},
        ExitCase{"help_of_unknown", {"help", "balance"}, false, 2, usage_error("unrecognized subcommand 'balance'")},
        ExitCase{"unknown_option", {"--verbose", "status"}, false, 2, usage_error("unexpected argument '--verbose' found")},
        ExitCase{"unknown_short_option", {"-x", "status"}, false, 2, usage_error("unexpected argument '-x' found")},
        ExitCase{"config_without_value", {"--config"}, false, 2,
                 usage_error("a value is required for '--config <CONFIG>' but none was supplied")},
        ExitCase{"config_followed_by_option", {"-c", "--help"}, false, 2,
                 usage_error("a value is required for '--config <CONFIG>' but none was supplied")},
        ExitCase{"config_twice", {"-c", "a", "--config=b", "status"}, false, 2,
                 usage_error("the argument '--config <CONFIG>' cannot be used multiple times")},
        ExitCase{"config_without_subcommand", {"-c", "a.toml"}, false, 2,
                 usage_error("'tolvane-cli' requires a subcommand but one was not provided\n"
                             "  [subcommands: status, positions, orders, accounts, probe-history, help]")},
        ExitCase{"option_after_subcommand", {"status", "-c", "a.toml"}, false, 2,
                 status_error("unexpected argument '-c' found")},
        ExitCase{"version_after_subcommand", {"status", "-V"}, false, 2, status_error("unexpected argument '-V' found")},
        ExitCase{"positional_after_subcommand", {"status", "extra"}, false, 2,
                 status_error("unexpected argument 'extra' found")},
        ExitCase{"invalid_utf8", {"-c", "caf\xE9", "status"}, false, 2,
                 usage_error("invalid UTF-8 was detected in one or more arguments")}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// config is the path the parser should report, and nullopt means no -c or --config was given.
struct RunCase {
    std::vector<std::string> args;
    std::optional<std::string> config;
    CliCommand command;
};

// The config value is taken exactly in every form it can come in. "-ca.toml" is attached to the
// flag. "--config=x=y.toml" splits only at the first '=', so the value is x=y.toml. An empty
// string and "-" are both accepted as paths.
TEST(CommandLine, ParsesConfigFormsAndEverySubcommand) {
    const RunCase cases[] = {
        {{"status"}, std::nullopt, CliCommand::Status},
        {{"positions"}, std::nullopt, CliCommand::Positions},
        {{"orders"}, std::nullopt, CliCommand::Orders},
        {{"accounts"}, std::nullopt, CliCommand::Accounts},
        {{"probe-history"}, std::nullopt, CliCommand::ProbeHistory},
        {{"-c", "a.toml", "status"}, "a.toml", CliCommand::Status},
        {{"-ca.toml", "status"}, "a.toml", CliCommand::Status},
        {{"--config", "a b.toml", "orders"}, "a b.toml", CliCommand::Orders},
        {{"--config=x=y.toml", "orders"}, "x=y.toml", CliCommand::Orders},
        {{"--config", "", "accounts"}, "", CliCommand::Accounts},
        {{"-c", "-", "accounts"}, "-", CliCommand::Accounts},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"tolvane-cli"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto parsed = parse_command_line(args);
        // The first argument names the failing case in the message, since several cases share a
        // subcommand.
        ASSERT_TRUE(parsed.has_value()) << c.args[0] << ": " << parsed.error().text;
        EXPECT_EQ(parsed->config, c.config) << c.args[0];
        EXPECT_EQ(parsed->command, c.command) << c.args[0];
    }
}

// The usage line drops the directory part, so "./bin/tcli" appears as "tcli".
TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
    auto parsed = parse_command_line({"./bin/tcli", "bogus"});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().text.find("Usage: tcli [OPTIONS] <COMMAND>"), std::string::npos);
    // The version line always carries the command's own name.
    EXPECT_EQ(parse_command_line({"./bin/tcli", "-V"}).error().text, "tolvane-cli 0.9.144 (99cfe9f8)\n");
}

}  // namespace
