#include "failure.hpp"

#include "output.hpp"

#include <string>

namespace tolvane::cli {

int report_failure(std::string_view context, const BrokerError& error, int status) {
    if (error.is_internal()) {
        print_stderr(error.text() + "\n");
        return internal_failure_status;
    }
    // A configuration error shows the file's lines in a block of its own; any other
    // error is one line, and what breaks it came from the server.
    print_stderr(std::string(context) + (error.kind() == BrokerError::Kind::Config ? error.display() : stderr_field(error.display())) + "\n");
    return status;
}

}  // namespace tolvane::cli
