#pragma once
// Gateway messages to records, by the negotiated server version.

#include "tws/tws_records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tws {

// Server versions at which a layout changes.
namespace version {
inline constexpr int kPositions = 67;  // positions and account summary
inline constexpr int kOptionalCapabilities = 72;
inline constexpr int kFractionalPositions = 101;
inline constexpr int kPeggedToBenchmark = 102;
inline constexpr int kModelsSupport = 103;
inline constexpr int kExtOperator = 105;
inline constexpr int kSoftDollarTier = 106;
inline constexpr int kMatchingSymbols = 108;
inline constexpr int kMdSizeMultiplier = 110;
inline constexpr int kCashQty = 111;
inline constexpr int kPnl = 127;
inline constexpr int kUnrealizedPnl = 129;
inline constexpr int kMarketCapPrice = 131;
inline constexpr int kRealizedPnl = 135;
inline constexpr int kLastLiquidity = 136;
inline constexpr int kDecisionMaker = 138;
inline constexpr int kMifidExecution = 139;
inline constexpr int kAutoPriceForHedge = 141;
inline constexpr int kOrderContainer = 145;
inline constexpr int kDPegOrders = 148;
inline constexpr int kPriceMgmtAlgo = 151;
inline constexpr int kEscapedTexts = 153;  // texts may carry \uXXXX escapes
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kManualOrderTime = 169;
inline constexpr int kPegBestPegMidOffsets = 170;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kFaProfileDesupport = 177;
inline constexpr int kErrorTime = 194;
}  // namespace version

// Incoming message ids this client reads.
namespace in {
inline constexpr int kOrderStatus = 3;
inline constexpr int kError = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
}  // namespace in

struct NextValidId {
    std::int32_t order_id = 0;
};
struct ManagedAccounts {
    std::vector<std::string> accounts;
};
struct SummaryRowMessage {
    std::int32_t req_id = 0;
    AccountSummaryRow row;
};
struct SummaryEndMessage {
    std::int32_t req_id = 0;
};
struct PnlMessage {
    std::int32_t req_id = 0;
    PnlUpdate update;
};
struct SymbolSamplesMessage {
    std::int32_t req_id = 0;
    std::vector<ContractDescription> descriptions;
};
struct ContractDataMessage {
    std::int32_t req_id = 0;
    ContractDetails details;
};
struct ContractDataEndMessage {
    std::int32_t req_id = 0;
};
// A message of a type this client does not read.
struct OtherMessage {
    int message_id = 0;
};

using Message = std::variant<OtherMessage, NextValidId, ManagedAccounts, PositionRow, PositionsEnd, OpenOrder,
                             OrderStatus, OpenOrdersEnd, Notice, Execution, CommissionReport, SummaryRowMessage,
                             SummaryEndMessage, PnlMessage, SymbolSamplesMessage, ContractDataMessage,
                             ContractDataEndMessage>;

// A message that could not be decoded, with what routing needs: its id and,
// when it could be read, the request or order id it belongs to.
struct DecodeFailure {
    int message_id = 0;  // 0 when even that was unreadable
    std::optional<std::int32_t> target_id;
    std::string text;
};

// One payload (the bytes after the length prefix). Fields after the last
// one this client reads are ignored.
std::expected<Message, DecodeFailure> decode_message(std::string_view payload, int server_version);

}  // namespace tws
