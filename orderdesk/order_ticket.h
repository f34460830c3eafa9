#pragma once

#include <QString>
#include <QVariant>
#include <array>

// One order as the desk logs it: slots 1 to 12 in the log's row order; slot 0
// stays empty, it is where the order id goes in the log.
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

    static constexpr int kSlots = 13;

    // The ticket as its 13 slots (slot 0 empty).
    std::array<QVariant, kSlots> asSlots() const;
};
