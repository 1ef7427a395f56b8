// The Interactive Brokers backend's readings of gateway texts: the first byte
// picks one, the rest is the text. A number it accepts must be the one the C
// library reads from the same text.
#include "fuzz_target.hpp"

#include "ibkr/convert.hpp"
#include "text/upper_case.hpp"
#include "tws/decoder.hpp"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

void check_number(std::string_view text) {
    const auto value = tolvane::ibkr::parse_complete_number(text);
    if (!value || std::isnan(*value)) return;
    const std::string copy(text);
    errno = 0;
    const double expected = std::strtod(copy.c_str(), nullptr);
    // The C library keeps a denormal where the parser may round to zero.
    if (errno == ERANGE && std::fabs(expected) < DBL_MIN && *value == 0.0) return;
    if (*value != expected || std::signbit(*value) != std::signbit(expected))
        tolvane::fuzz::fuzz_failure("a number read differently from strtod");
}

}  // namespace

TOLVANE_FUZZ_TARGET(ibkr_convert) {
    using namespace tolvane::ibkr;
    if (input.empty()) return;
    const std::string_view text = input.substr(1);
    switch (static_cast<unsigned char>(input[0]) % 5) {
    case 0: check_number(text); break;
    case 1: {
        const std::string upper = tolvane::text::full_upper_case(text);
        if (upper.empty() != text.empty()) tolvane::fuzz::fuzz_failure("upper-casing lost the text");
        break;
    }
    case 2: {
        for (const char c : security_type_name(text))
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) tolvane::fuzz::fuzz_failure("a control byte in a type name");
        break;
    }
    case 3: (void)order_status_from_ibkr(text); break;
    case 4: {
        // An open order as decoded from a payload, converted with and without a status.
        auto message = tws::decode_message(text, 176);
        if (!message) break;
        if (const auto* open = std::get_if<tws::OpenOrder>(&*message)) {
            (void)order_from_ibkr(*open, nullptr);
            tws::OrderStatus status;
            status.status = open->order.order_ref;
            status.avg_fill_price = open->order.total_quantity;
            (void)order_from_ibkr(*open, &status);
        }
        break;
    }
    }
}
