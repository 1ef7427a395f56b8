#pragma once
// The command line: one option, five subcommands, help, version and usage errors.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::cli {

enum class CliCommand { Status, Positions, Orders, Accounts, ProbeHistory };

struct Cli {
    std::optional<std::string> config;
    CliCommand command = CliCommand::Status;
};

struct SubcommandDef {
    std::string_view name;
    std::string_view about;
    CliCommand command;
};

struct CommandDef {
    std::string_view name;
    std::string_view about;
    std::string_view version;
    std::vector<SubcommandDef> subcommands;
};

CommandDef build_cli_command();

// A run that ends while parsing: help, version or a usage error.
struct ParseExit {
    bool to_stdout = false;
    std::string text;
    int status = 0;
};

// `args` are the process arguments, program name first.
std::expected<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace tolvane::cli
