#pragma once
// TWS messages as bytes on the wire, built by hand (fields joined with NUL),
// independently of the client's encoder: framing, and the gateway's answers
// that several tests send.

#include <cstdint>
#include <string>
#include <vector>

namespace tws::testing {

using Fields = std::vector<std::string>;

// The payload of a frame: every field followed by NUL.
inline std::string payload(const Fields& fields) {
    std::string bytes;
    for (const auto& field : fields) {
        bytes += field;
        bytes.push_back('\0');
    }
    return bytes;
}

inline std::string with_length(std::uint32_t length, const std::string& body) {
    std::string bytes;
    bytes.push_back(static_cast<char>(length >> 24));
    bytes.push_back(static_cast<char>((length >> 16) & 0xFF));
    bytes.push_back(static_cast<char>((length >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(length & 0xFF));
    return bytes + body;
}

inline std::string frame(const Fields& fields) {
    const std::string body = payload(fields);
    return with_length(static_cast<std::uint32_t>(body.size()), body);
}

// The fields of a payload; a last field without its NUL still counts.
inline Fields fields_of_payload(const std::string& body) {
    Fields fields;
    std::size_t start = 0;
    while (start < body.size()) {
        const auto nul = body.find('\0', start);
        if (nul == std::string::npos) {
            fields.push_back(body.substr(start));
            break;
        }
        fields.push_back(body.substr(start, nul - start));
        start = nul + 1;
    }
    return fields;
}

// Message 61, a position row at any version from 101 (decimal positions).
inline Fields position_message(const std::string& account, const std::string& symbol, const std::string& position,
                               const std::string& con_id = "1", const std::string& avg_cost = "1") {
    return {"61", "3", account, con_id, symbol, "STK", "", "0", "", "", "", "USD", symbol, "NMS", position, avg_cost};
}

// Message 3: 10 filled, 90 remaining at 150.5.
inline Fields order_status_message(int order_id, const std::string& status) {
    return {"3", std::to_string(order_id), status, "10", "90", "150.5", "991", "0", "150.5", "7", "", "0"};
}

// Message 5 at 176, a limit order to buy 100 at 150.5, with an empty
// delta-neutral order type: the status is field 87.
inline Fields open_order_message(int order_id, const std::string& symbol, const std::string& account) {
    Fields f = {"5", std::to_string(order_id), "265598", symbol, "STK", "", "0", "", "", "SMART", "USD", symbol, "NMS",
                "BUY", "100", "LMT", "150.5", "", "DAY", "", account, "", "0", "ref", "7", "991", "0"};
    f.resize(86, "");
    f[72 - 1] = "0";  // combo legs
    f[73 - 1] = "0";  // order combo legs
    f[74 - 1] = "0";  // smart combo routing params
    f.push_back("Submitted");
    return f;
}

}  // namespace tws::testing
