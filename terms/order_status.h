#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace terms {

// The statuses an onOrderStatus carries: the workstation reports the first
// four; the control itself raises Inactive for an order that never arrived
// or that a workstation forgot. In the order the paper market numbers them.
enum class OrderStatus { Submitted, Filled, Cancelled, Rejected, Inactive };

// The status a wire text names, exactly as written (case counts); nothing for
// any other text.
std::optional<OrderStatus> parseOrderStatus(QStringView text);
// The exact wire text: "Submitted", "Filled", ...
QString statusName(OrderStatus status);

// Nothing more will happen to the order: filled, or gone.
bool isFinal(OrderStatus status);
// The order will not work (any more): cancelled (perhaps after a part
// filled), rejected or inactive.
bool isGone(OrderStatus status);

// The same for a wire text; a text that names no status is neither.
bool isFinal(QStringView status);
bool isGone(QStringView status);

} // namespace terms
