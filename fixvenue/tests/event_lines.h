/*
 * Connects signals of a VenuePump to lambdas that each format one line of text and pass it to a
 * callback. The first word names the event and its values follow, parted by spaces, so a test can
 * compare whole lines or just their start. Each lambda holds its own copy of the callback, so
 * whatever the callback refers to must live as long as the connections.
 */
#pragma once

// The venue's events as one line of text each ("filled A1 10 101.5"), for
// the tests to read, in-process or from the probe's output alike.

#include "fixvenue/venue_pump.h"

#include <QObject>
#include <QString>
#include <functional>

namespace fixvenue::testing {

// Up to ten significant digits without trailing zeros, so 101.5 gives "101.5" and 5000.0 gives
// "5000". Expected lines in tests must be written the same way.
inline QString number(double value) {
    return QString::number(value, 'g', 10);
}

inline QString kindName(Quote::Kind kind) {
    switch (kind) {
    case Quote::Kind::Bid:
        return QStringLiteral("bid");
    case Quote::Kind::Ask:
        return QStringLiteral("ask");
    case Quote::Kind::Last:
        return QStringLiteral("last");
    }
    // Reached only by a value outside the three kinds, which gets an empty name.
    return {};
}

// The context object sets the thread the lines are written in, as Qt queues a signal emitted from
// another thread, and destroying it ends the connections.
inline void writeLines(VenuePump& pump, QObject* context, std::function<void(QString)> line) {
    QObject::connect(
        &pump, &VenuePump::orderSubmitted, context,
        [line](const QString& id, int filled, double average) {
            line(QStringLiteral("submitted %1 %2 %3").arg(id).arg(filled).arg(number(average)));
        });
    QObject::connect(
        &pump, &VenuePump::orderFilled, context,
        [line](const QString& id, int filled, double average) {
            line(QStringLiteral("filled %1 %2 %3").arg(id).arg(filled).arg(number(average)));
        });
    QObject::connect(&pump, &VenuePump::orderCancelled, context,
                     [line](const QString& id, int filled, double average, const QString& reason) {
                         // With an empty reason the pattern leaves a space at the end; trimming
                         // makes it "cancelled A1 0 0".
                         line(QStringLiteral("cancelled %1 %2 %3 %4")
                                  .arg(id)
                                  .arg(filled)
                                  .arg(number(average), reason)
                                  .trimmed());
                     });
    QObject::connect(&pump, &VenuePump::orderRejected, context,
                     [line](const QString& id, const QString& reason) {
                         // Both texts go in with one call, so a "%2" inside the id stays as text
                         // and is not filled with the reason.
                         line(QStringLiteral("rejected %1 %2").arg(id, reason));
                     });
    QObject::connect(&pump, &VenuePump::orderCancelRefused, context,
                     [line](const QString& id, const QString& reason) {
                         line(QStringLiteral("cancelRefused %1 %2").arg(id, reason));
                     });
    QObject::connect(
        &pump, &VenuePump::venueLoggedOn, context,
        [line](const QString& counterparty) { line(QStringLiteral("up %1").arg(counterparty)); });
    QObject::connect(&pump, &VenuePump::venueLoggedOff, context, [line](const QString& reason) {
        line(QStringLiteral("down %1").arg(reason));
    });
    QObject::connect(
        &pump, &VenuePump::quoteReceived, context,
        [line](const QString& symbol, Quote::Kind kind, double price, int size, bool removed) {
            // The removed mark brings its own space, so a line without it ends at the size: "quote
            // ESM6 last 5000 3".
            line(QStringLiteral("quote %1 %2 %3 %4%5")
                     .arg(symbol, kindName(kind), number(price))
                     .arg(size)
                     .arg(removed ? QStringLiteral(" removed") : QString()));
        });
    QObject::connect(&pump, &VenuePump::quotesRefused, context,
                     [line](const QString& symbol, const QString& reason) {
                         line(QStringLiteral("noQuotes %1 %2").arg(symbol, reason));
                     });
}

} // namespace fixvenue::testing
