/*
 * Checks the pretty JSON that order_pretty_json prints for an Order. Every output key appears in a
 * fixed order with two-space indentation. Each unset optional prints as null, and numbers keep
 * short forms such as 100.0, 1.5e-7 and 1e16. The test also covers string escapes and how an empty
 * legs list differs from an absent one.
 */
#include "order_json.hpp"

#include "json/parse.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvane;
using tolvane::cli::order_pretty_json;
using tolvane::json::Json;

TEST(OrderPrettyJson, AllOutputKeysInOrderWithNullsAndNumberForms) {
    Order o;
    o.account = "A1";
    o.version = 7;
    o.finalStatus = true;
    o.quantity = 100.0;
    o.limitPrice = 1.5e-7;
    // NaN has no JSON form, so the expected text shows averagePrice as null, the same as an unset
    // field.
    o.averagePrice = std::numeric_limits<double>::quiet_NaN();
    o.rejectReason = "bad \"x\"\n";
    o.createdTime = 1;
    o.instruments = Json::object();
    OrderLeg leg;
    leg.instrument = "AAPL";
    leg.price = 1e16;
    o.legs = std::vector<OrderLeg>{leg};
    EXPECT_EQ(order_pretty_json(o), R"({
  "account": "A1",
  "orderId": null,
  "orderCode": null,
  "version": 7,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": null,
  "type": null,
  "instrument": null,
  "status": null,
  "finalStatus": true,
  "side": null,
  "tif": null,
  "legs": [
    {
      "instrument": "AAPL",
      "positionEffect": null,
      "price": 1e16,
      "legRatio": null,
      "quantity": null,
      "filledQuantity": null,
      "remainingQuantity": null,
      "averagePrice": null
    }
  ],
  "issueTime": null,
  "transactionTime": null,
  "orderChainId": null,
  "quantity": 100.0,
  "limitPrice": 1.5e-7,
  "averagePrice": null,
  "filledQuantity": null,
  "remainingQuantity": null,
  "rejectReason": "bad \"x\"\n",
  "timeInForce": null
})");
    // An empty vector prints as [] on one line, while reset() below leaves no vector at all and
    // prints null.
    o.legs = std::vector<OrderLeg>{};
    EXPECT_NE(order_pretty_json(o).find("\"legs\": [],\n"), std::string::npos);
    o.legs.reset();
    EXPECT_NE(order_pretty_json(o).find("\"legs\": null,\n"), std::string::npos);
}
