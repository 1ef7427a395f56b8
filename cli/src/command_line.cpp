#include "command_line.hpp"

#include "text/utf8.hpp"
#include "version.hpp"

#include <algorithm>

namespace tolvane::cli {
namespace {

constexpr std::string_view help_about = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view config_option = "--config <CONFIG>";

struct Row {
    std::string name;
    std::string_view text;
};

// Two-column block with the texts aligned two spaces after the longest name.
std::string rows_block(std::string_view title, const std::vector<Row>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.name.size());
    std::string out = std::string(title) + ":\n";
    for (const auto& row : rows) {
        out += "  " + row.name + std::string(width - row.name.size() + 2, ' ');
        out += row.text;
        out += '\n';
    }
    return out;
}

std::string program_name(const std::vector<std::string>& args, const CommandDef& def) {
    if (args.empty()) return std::string(def.name);
    std::string_view invoked = args[0];
    const auto slash = invoked.find_last_of('/');
    if (slash != std::string_view::npos) invoked.remove_prefix(slash + 1);
    return invoked.empty() ? std::string(def.name) : utf8_lossy(invoked);
}

class Parser {
public:
    Parser(const CommandDef& def, std::string bin) : def_(def), bin_(std::move(bin)) {}

    std::string top_usage() const { return bin_ + " [OPTIONS] <COMMAND>"; }

    std::string top_help() const {
        std::vector<Row> commands;
        for (const auto& sub : def_.subcommands) commands.push_back({std::string(sub.name), sub.about});
        commands.push_back({"help", help_about});
        std::string out = std::string(def_.about) + "\n\nUsage: " + top_usage() + "\n\n";
        out += rows_block("Commands", commands);
        out += "\n";
        out += rows_block("Options", {{"-c, " + std::string(config_option), "Path to config file"},
                                      {"-h, --help", "Print help"},
                                      {"-V, --version", "Print version"}});
        return out;
    }

    std::string sub_help(const SubcommandDef& sub) const {
        return std::string(sub.about) + "\n\nUsage: " + bin_ + " " + std::string(sub.name) + "\n\n" +
               rows_block("Options", {{"-h, --help", "Print help"}});
    }

    std::string help_help() const {
        return std::string(help_about) + "\n\nUsage: " + bin_ + " help [COMMAND]...\n\n" +
               rows_block("Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)"}});
    }

    ParseExit usage_error(std::string_view message, const std::string& usage) const {
        return {false, "error: " + std::string(message) + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n", 2};
    }

    const SubcommandDef* find_sub(std::string_view word) const {
        for (const auto& sub : def_.subcommands)
            if (sub.name == word) return &sub;
        return nullptr;
    }

    std::expected<Cli, ParseExit> parse(const std::vector<std::string>& args) const {
        for (std::size_t i = 1; i < args.size(); ++i)
            if (!is_valid_utf8(args[i]))
                return std::unexpected(usage_error("invalid UTF-8 was detected in one or more arguments", top_usage()));
        if (args.size() <= 1) return std::unexpected(ParseExit{false, top_help(), 2});

        Cli cli;
        bool config_seen = false;
        auto set_config = [&](std::string value) -> std::optional<ParseExit> {
            if (config_seen)
                return usage_error("the argument '" + std::string(config_option) + "' cannot be used multiple times",
                                   top_usage());
            config_seen = true;
            cli.config = std::move(value);
            return std::nullopt;
        };
        auto missing_value = [&] {
            return usage_error("a value is required for '" + std::string(config_option) + "' but none was supplied",
                               top_usage());
        };
        // A following argument is taken as the value unless it looks like an option.
        auto next_value = [&](std::size_t& i) -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            const std::string& next = args[i + 1];
            if (next.size() > 1 && next[0] == '-') return std::nullopt;
            ++i;
            return next;
        };

        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg.starts_with("--") && arg.size() > 2) {
                const auto eq = arg.find('=');
                const std::string name = arg.substr(0, eq);
                if (name == "--help") return std::unexpected(ParseExit{true, top_help(), 0});
                if (name == "--version") return std::unexpected(version_exit());
                if (name != "--config")
                    return std::unexpected(usage_error("unexpected argument '" + name + "' found", top_usage()));
                std::optional<std::string> value;
                if (eq != std::string::npos) value = arg.substr(eq + 1);
                else value = next_value(i);
                if (!value) return std::unexpected(missing_value());
                if (auto err = set_config(std::move(*value))) return std::unexpected(*err);
                continue;
            }
            if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
                // A cluster of short flags; `c` takes the rest of the cluster or the next argument.
                for (std::size_t k = 1; k < arg.size(); ++k) {
                    const char flag = arg[k];
                    if (flag == 'h') return std::unexpected(ParseExit{true, top_help(), 0});
                    if (flag == 'V') return std::unexpected(version_exit());
                    if (flag != 'c')
                        return std::unexpected(
                            usage_error("unexpected argument '-" + std::string(1, flag) + "' found", top_usage()));
                    std::optional<std::string> value;
                    if (k + 1 < arg.size()) {
                        std::string rest = arg.substr(k + 1);
                        if (rest.starts_with('=')) rest.erase(0, 1);
                        value = std::move(rest);
                    } else {
                        value = next_value(i);
                    }
                    if (!value) return std::unexpected(missing_value());
                    if (auto err = set_config(std::move(*value))) return std::unexpected(*err);
                    break;
                }
                continue;
            }
            if (arg == "help") return std::unexpected(help_command(args, i + 1));
            const SubcommandDef* sub = find_sub(arg);
            if (sub == nullptr)
                return std::unexpected(usage_error("unrecognized subcommand '" + arg + "'", top_usage()));
            // Subcommands take nothing but their help flag.
            for (std::size_t k = i + 1; k < args.size(); ++k) {
                const std::string& rest = args[k];
                if (rest == "-h" || rest == "--help") return std::unexpected(ParseExit{true, sub_help(*sub), 0});
                std::string shown = rest;
                if (rest.starts_with("--")) shown = rest.substr(0, rest.find('='));
                else if (rest.size() > 2 && rest[0] == '-') shown = rest.substr(0, 2);
                return std::unexpected(usage_error("unexpected argument '" + shown + "' found",
                                                   bin_ + " " + std::string(sub->name)));
            }
            cli.command = sub->command;
            return cli;
        }
        std::string names;
        for (const auto& sub : def_.subcommands) names += std::string(sub.name) + ", ";
        names += "help";
        return std::unexpected(usage_error("'" + bin_ + "' requires a subcommand but one was not provided\n  [subcommands: " +
                                               names + "]",
                                           top_usage()));
    }

private:
    ParseExit version_exit() const {
        return {true, std::string(def_.name) + " " + std::string(def_.version) + "\n", 0};
    }

    // `help [COMMAND]`: the help of the named subcommand, or of the whole program.
    ParseExit help_command(const std::vector<std::string>& args, std::size_t first) const {
        if (first >= args.size()) return {true, top_help(), 0};
        const std::string& word = args[first];
        std::string text;
        if (word == "help") text = help_help();
        else if (const SubcommandDef* sub = find_sub(word)) text = sub_help(*sub);
        else return usage_error("unrecognized subcommand '" + word + "'", top_usage());
        if (first + 1 < args.size())
            return usage_error("unrecognized subcommand '" + args[first + 1] + "'", top_usage());
        return {true, text, 0};
    }

    const CommandDef& def_;
    std::string bin_;
};

}  // namespace

CommandDef build_cli_command() {
    return {
        "tolvane-cli",
        "Halvorn Trader CLI",
        version_number,
        {
            {"status", "Connect and show account status", CliCommand::Status},
            {"positions", "Connect and show open positions", CliCommand::Positions},
            {"orders", "Connect and show pending orders", CliCommand::Orders},
            {"accounts", "Show accounts", CliCommand::Accounts},
            {"probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)", CliCommand::ProbeHistory},
        },
    };
}

std::expected<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
    const CommandDef def = build_cli_command();
    return Parser(def, program_name(args, def)).parse(args);
}

}  // namespace tolvane::cli
