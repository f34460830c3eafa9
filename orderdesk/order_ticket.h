#pragma once

#include <QString>

namespace orderdesk {

// One order as the desk sends and logs it, in the log's column order.
struct OrderTicket {
    QString action;
    qint32 quantity = 0;
    QString symbol;
    QString secType;
    QString expiry;
    double strike = 0;
    QString right;
    QString exchange;
    QString currency;
    QString orderType;
    double price = 0;
    double auxPrice = 0;

    friend bool operator==(const OrderTicket&, const OrderTicket&) = default;
};

// The two exits that protect one position of one contract: a limit at the
// target and a stop at the stop price, both closing it with `action`.
struct ExitPair {
    QString action;
    QString symbol;
    QString secType;
    QString expiry;
    QString exchange;
    double target = 0;
    double stop = 0;
};

} // namespace orderdesk
