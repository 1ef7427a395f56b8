/*
 * Drives one run from the arguments to the exit status: parse, load the configuration with a
 * credential store, connect to the configured broker, then either build a report in a string and
 * print it, or run the history probe. Each stage that fails ends the process at once through
 * finish, with the status that report_failure or the parser gives. Later stages can therefore
 * dereference the earlier optionals.
 */
#include "run.hpp"

#include "command_line.hpp"
#include "config/load.hpp"
#include "domain/timings.hpp"
#include "dxtrade/dxtrade_connect.hpp"
#include "failure.hpp"
#include "ibkr/ibkr_connect.hpp"
#include "output.hpp"
#include "platform/credential_store.hpp"
#include "probe_history.hpp"
#include "reports.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::cli {
namespace {

using Report = void (*)(std::string&, const BrokerState&);

// Maps a command to its report function; a null result sends run to probe_history instead.
Report report_for(CliCommand command) {
    switch (command) {
    case CliCommand::Status: return print_status;
    case CliCommand::Positions: return print_positions;
    case CliCommand::Orders: return print_orders;
    case CliCommand::Accounts: return print_accounts;
    case CliCommand::ProbeHistory: return nullptr;
    }
    return nullptr;
}

}  // namespace

void run(int argc, char** argv) {
    std::optional<Cli> cli;
    {
        // The vector copies every argument, the program name first, as parse_command_line expects.
        auto parsed = parse_command_line(std::vector<std::string>(argv, argv + argc));
        if (!parsed) {
            const ParseExit& exit = parsed.error();
            if (exit.to_stdout) print_stdout(exit.text);
            else print_stderr(exit.text);
            // The parser chooses both the stream and the status. finish does not return, so parsed
            // is dereferenced only on success.
            finish(exit.status);
        }
        cli = std::move(*parsed);
    }

    // Built once for the run; it contacts nothing until it is first asked.
    const std::unique_ptr<CredentialStore> store =
        platform::make_credential_store(Timings::standard().keyring_call_limit);
    std::optional<Config> config;
    {
        auto loaded = load_config(cli->config, *store);
        if (!loaded) finish(report_failure("Error loading config: ", loaded.error()));
        config = std::move(*loaded);
    }

    print_stderr("Connecting to " + config->broker.base_url + "...\n");
    std::optional<BrokerConnection> connection;
    {
        // Only the ibkr broker type takes the ibkr path; any other type is connected as dxtrade,
        // which also receives the credential store and the standard timings.
        auto connected = config->broker.broker_type == BrokerType::ibkr
                             ? ibkr::ibkr_connect(*config)
                             : dxtrade::dxtrade_connect(*config, *store, Timings::standard());
        if (!connected) finish(report_failure("Connection failed: ", connected.error()));
        connection.emplace(std::move(*connected));
    }

    if (Report report = report_for(cli->command)) {
        std::string out;
        report(out, connection->state);
        print_stdout(out);
    } else if (const int status = probe_history(*connection); status != 0) {
        finish(status);
    }

    // The connection, configuration and parsed arguments are destroyed here in that order, because
    // finish ends the process without running destructors.
    connection.reset();
    config.reset();
    cli.reset();
    finish(0);
}

}  // namespace tolvane::cli
