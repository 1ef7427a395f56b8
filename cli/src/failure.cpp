#include "failure.hpp"

#include "output.hpp"

#include <string>

namespace tolvane::cli {

int report_failure(std::string_view context, const BrokerError& error, int status) {
    if (error.is_internal()) {
        print_stderr(error.text() + "\n");
        return internal_failure_status;
    }
    print_stderr(std::string(context) + error.display() + "\n");
    return status;
}

}  // namespace tolvane::cli
