#include "tws/encoder.hpp"

#include "tws/decoder.hpp"
#include "tws/frame.hpp"

#include <cmath>

namespace tws::encode {
namespace {

// Outgoing message ids.
constexpr std::int32_t kPlaceOrder = 3;
constexpr std::int32_t kCancelOrder = 4;
constexpr std::int32_t kContractDetails = 9;
constexpr std::int32_t kAllOpenOrders = 16;
constexpr std::int32_t kManagedAccounts = 17;
constexpr std::int32_t kPositions = 61;
constexpr std::int32_t kAccountSummary = 62;
constexpr std::int32_t kCancelAccountSummary = 63;
constexpr std::int32_t kCancelPositions = 64;
constexpr std::int32_t kStartApi = 71;
constexpr std::int32_t kMatchingSymbols = 81;
constexpr std::int32_t kPnl = 92;
constexpr std::int32_t kCancelPnl = 93;

// The place-order layout version for servers that still expect one. Servers
// from version 44 read the version-45 layout, which the fields below follow.
constexpr std::int32_t kPlaceOrderLayout = 45;

constexpr std::string_view kNone;

void add_strike(FrameWriter& w, const Contract& contract) {
    w.add(contract.strike.value_or(0.0));
}

}  // namespace

std::string handshake() {
    constexpr std::string_view range = "v100..176";
    std::string bytes("API\0", 4);
    bytes.push_back('\0');
    bytes.push_back('\0');
    bytes.push_back('\0');
    bytes.push_back(static_cast<char>(range.size()));
    bytes.append(range);
    return bytes;
}

Frame start_api(int server_version, std::int32_t client_id) {
    FrameWriter w;
    w.add(kStartApi).add(2).add(client_id);
    if (server_version >= version::kOptionalCapabilities) w.add(kNone);
    return std::move(w).finish();
}

Frame managed_accounts() {
    return std::move(FrameWriter().add(kManagedAccounts).add(1)).finish();
}

Frame positions() {
    return std::move(FrameWriter().add(kPositions).add(1)).finish();
}

Frame cancel_positions() {
    return std::move(FrameWriter().add(kCancelPositions).add(1)).finish();
}

Frame all_open_orders() {
    return std::move(FrameWriter().add(kAllOpenOrders).add(1)).finish();
}

Frame account_summary(std::int32_t req_id, std::string_view group, std::string_view tags) {
    return std::move(FrameWriter().add(kAccountSummary).add(1).add(req_id).add(group).add(tags)).finish();
}

Frame cancel_account_summary(std::int32_t req_id) {
    return std::move(FrameWriter().add(kCancelAccountSummary).add(1).add(req_id)).finish();
}

Frame pnl(std::int32_t req_id, std::string_view account, std::string_view model_code) {
    return std::move(FrameWriter().add(kPnl).add(req_id).add(account).add(model_code)).finish();
}

Frame cancel_pnl(std::int32_t req_id) {
    return std::move(FrameWriter().add(kCancelPnl).add(req_id)).finish();
}

Frame matching_symbols(std::int32_t req_id, std::string_view pattern) {
    return std::move(FrameWriter().add(kMatchingSymbols).add(req_id).add(pattern)).finish();
}

Frame contract_details(int v, std::int32_t req_id, const Contract& c) {
    FrameWriter w;
    w.add(kContractDetails).add(8).add(req_id);
    w.add(c.con_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date);
    add_strike(w, c);
    w.add(c.right).add(c.multiplier).add(c.exchange).add(c.primary_exchange).add(c.currency);
    w.add(c.local_symbol).add(c.trading_class).add(c.include_expired).add(c.sec_id_type).add(c.sec_id);
    if (v >= version::kBondIssuerId) w.add(c.issuer_id);
    return std::move(w).finish();
}

Frame cancel_order(int v, std::int32_t order_id, std::string_view manual_cancel_time) {
    FrameWriter w;
    w.add(kCancelOrder).add(1).add(order_id);
    if (v >= version::kManualOrderTime) w.add(manual_cancel_time);
    return std::move(w).finish();
}

std::optional<std::string> place_order_refusal(int v, const Order& order) {
    if (v < version::kFractionalPositions && order.total_quantity != std::trunc(order.total_quantity))
        return "fractional quantities need server version 101 or later (the gateway speaks " +
               std::to_string(v) + ")";
    return std::nullopt;
}

Frame place_order(int v, std::int32_t order_id, const Contract& c, const Order& o) {
    FrameWriter w;
    w.add(kPlaceOrder);
    if (v < version::kOrderContainer) w.add(kPlaceOrderLayout);
    w.add(order_id);

    // Contract.
    w.add(c.con_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date);
    add_strike(w, c);
    w.add(c.right).add(c.multiplier).add(c.exchange).add(c.primary_exchange).add(c.currency);
    w.add(c.local_symbol).add(c.trading_class).add(c.sec_id_type).add(c.sec_id);

    // Main order fields.
    w.add(o.action);
    if (v >= version::kFractionalPositions)
        w.add(o.total_quantity);
    else
        w.add(static_cast<std::int64_t>(o.total_quantity));
    w.add(o.order_type).add(o.lmt_price).add(o.aux_price);

    // Extended order fields: tif, ocaGroup, account, openClose, origin (customer),
    // orderRef, transmit, parentId, blockOrder, sweepToFill, displaySize,
    // triggerMethod, outsideRth, hidden.
    w.add(o.tif).add(kNone).add(o.account).add(kNone).add(0).add(o.order_ref).add(o.transmit);
    w.add(o.parent_id).add(false).add(false).add(0).add(0).add(o.outside_rth).add(false);

    // Combo legs, their prices and smart-routing parameters: none.
    if (c.sec_type == "BAG") w.add(0).add(0).add(0);

    // sharesAllocation (deprecated), discretionaryAmt, goodAfterTime, goodTillDate,
    // faGroup, faMethod, faPercentage, [faProfile], [modelCode].
    w.add(kNone).add(0.0).add(kNone).add(kNone);
    w.add(kNone).add(kNone).add(kNone);
    if (v < version::kFaProfileDesupport) w.add(kNone);
    if (v >= version::kModelsSupport) w.add(kNone);

    // Short-sale slot, designated location, exempt code (none).
    w.add(0).add(kNone).add(-1);

    // ocaType, rule80A, settlingFirm, allOrNone, minQty, percentOffset,
    // eTradeOnly, firmQuoteOnly, nbboPriceCap, auctionStrategy, startingPrice,
    // stockRefPrice, delta, stockRangeLower, stockRangeUpper,
    // overridePercentageConstraints.
    w.add(0).add(kNone).add(kNone).add(false).add(kNone).add(kNone);
    w.add(false).add(false).add(kNone).add(0).add(kNone);
    w.add(kNone).add(kNone).add(kNone).add(kNone).add(false);

    // Volatility: volatility, volatilityType, deltaNeutralOrderType (none, so
    // no delta-neutral details follow), deltaNeutralAuxPrice, continuousUpdate,
    // referencePriceType.
    w.add(kNone).add(kNone).add(kNone).add(kNone).add(false).add(kNone);

    // trailStopPrice, trailingPercent.
    w.add(kNone).add(kNone);

    // Scale orders: initLevelSize, subsLevelSize, priceIncrement (unset, so no
    // further scale fields), scaleTable, activeStartTime, activeStopTime.
    w.add(kNone).add(kNone).add(kNone);
    w.add(kNone).add(kNone).add(kNone);

    // hedgeType (none), optOutSmartRouting, clearingAccount, clearingIntent,
    // notHeld, deltaNeutralContract (none), algoStrategy (none), algoId,
    // whatIf, miscOptions, solicited, randomizeSize, randomizePrice.
    w.add(kNone).add(false).add(kNone).add(kNone).add(false).add(false).add(kNone).add(kNone);
    w.add(false).add(kNone).add(false).add(false).add(false);

    if (v >= version::kPeggedToBenchmark) {
        if (o.order_type == "PEG BENCH") {
            // referenceContractId, isPeggedChangeAmountDecrease, peggedChangeAmount,
            // referenceChangeAmount, referenceExchangeId.
            w.add(0).add(false).add(0.0).add(0.0).add(kNone);
        }
        // No conditions; adjustedOrderType, triggerPrice, lmtPriceOffset,
        // adjustedStopPrice, adjustedStopLimitPrice, adjustedTrailingAmount,
        // adjustableTrailingUnit.
        w.add(0);
        w.add(kNone).add(kNone).add(kNone).add(kNone).add(kNone).add(kNone).add(0);
    }
    if (v >= version::kExtOperator) w.add(kNone);
    if (v >= version::kSoftDollarTier) w.add(kNone).add(kNone);
    if (v >= version::kCashQty) w.add(kNone);
    if (v >= version::kDecisionMaker) w.add(kNone).add(kNone);
    if (v >= version::kMifidExecution) w.add(kNone).add(kNone);
    if (v >= version::kAutoPriceForHedge) w.add(false);  // dontUseAutoPriceForHedge
    if (v >= version::kOrderContainer) w.add(false);     // isOmsContainer
    if (v >= version::kDPegOrders) w.add(false);         // discretionaryUpToLimitPrice
    if (v >= version::kPriceMgmtAlgo) w.add(kNone);      // usePriceMgmtAlgo: the gateway decides
    if (v >= version::kDuration) w.add(kNone);
    if (v >= version::kPostToAts) w.add(kNone);
    if (v >= version::kAutoCancelParent) w.add(false);
    if (v >= version::kAdvancedOrderReject) w.add(kNone);  // advancedErrorOverride
    if (v >= version::kManualOrderTime) w.add(kNone);      // manualOrderTime
    if (v >= version::kPegBestPegMidOffsets) {
        if (c.exchange == "IBKRATS") w.add(kNone);  // minTradeQty
        if (o.order_type == "PEG BEST") {
            w.add(kNone).add(kNone);  // minCompeteSize, competeAgainstBestOffset (unset: no mid offsets)
        } else if (o.order_type == "PEG MID") {
            w.add(kNone).add(kNone);  // midOffsetAtWhole, midOffsetAtHalf
        }
    }
    return std::move(w).finish();
}

}  // namespace tws::encode
