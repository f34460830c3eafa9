/*
 * Converts order statuses to and from their wire texts and sorts them into final and gone. The
 * spellings stand only in statusName; parseOrderStatus compares against its results, so reading
 * and writing cannot drift apart. The text overloads parse first and then ask the enum ones.
 */
#include "terms/order_status.h"

namespace terms {

std::optional<OrderStatus> parseOrderStatus(QStringView text) {
    // A status left out of this list would still be written by statusName but never read back.
    for (const OrderStatus status :
         {OrderStatus::Submitted, OrderStatus::Filled, OrderStatus::Cancelled,
          OrderStatus::Rejected, OrderStatus::Inactive})
        if (text == statusName(status))
            return status;
    return std::nullopt;
}

QString statusName(OrderStatus status) {
    // Static texts: naming a status allocates nothing.
    switch (status) {
    case OrderStatus::Submitted:
        return QStringLiteral("Submitted");
    case OrderStatus::Filled:
        return QStringLiteral("Filled");
    case OrderStatus::Cancelled:
        return QStringLiteral("Cancelled");
    case OrderStatus::Rejected:
        return QStringLiteral("Rejected");
    case OrderStatus::Inactive:
        return QStringLiteral("Inactive");
    }
    // Reached only by a value outside the enum, which gets a null string.
    return {};
}

bool isFinal(OrderStatus status) {
    return status != OrderStatus::Submitted;
}

bool isGone(OrderStatus status) {
    return status == OrderStatus::Cancelled || status == OrderStatus::Rejected ||
           status == OrderStatus::Inactive;
}

bool isFinal(QStringView status) {
    const std::optional<OrderStatus> parsed = parseOrderStatus(status);
    return parsed && isFinal(*parsed);
}

bool isGone(QStringView status) {
    const std::optional<OrderStatus> parsed = parseOrderStatus(status);
    return parsed && isGone(*parsed);
}

} // namespace terms
