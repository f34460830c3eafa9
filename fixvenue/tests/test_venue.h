#pragma once

// A venue in the test's process, its events kept as lines (event_lines.h).

#include "event_lines.h"
#include "fix_peer.h"
#include "fixvenue/fix_venue.h"
#include "fixvenue/venue_pump.h"

#include <QObject>
#include <QStringList>

namespace fixvenue::testing {

class TestVenue {
public:
    TestVenue() {
        writeLines(pump, &context, [this](const QString& line) { lines << line; });
    }
    ~TestVenue() { venue.stop(); }

    // Settings for a session to a peer on `port`, written into `folder`,
    // which also holds the store and the log.
    Result start(const QString& folder, quint16 port, const QString& sender,
                 const QString& target) {
        const QString settings = folder + QStringLiteral("/venue.cfg");
        QDir().mkpath(folder);
        writeText(settings, initiatorSettings(port, sender, target));
        return venue.start(settings.toStdString(), (folder + QStringLiteral("/fix")).toStdString());
    }

    bool has(const QString& line) const { return lines.contains(line); }
    // The first line that starts with `prefix`, or an empty one.
    QString starting(const QString& prefix) const {
        for (const QString& line : lines)
            if (line.startsWith(prefix))
                return line;
        return {};
    }
    int count(const QString& line) const { return static_cast<int>(lines.count(line)); }

    FixVenue venue;
    VenuePump pump{venue};
    QStringList lines;

private:
    QObject context;
};

inline Order limitOrder(const std::string& id, Side side, int quantity, double price,
                        const std::string& symbol = "ESM6") {
    Order order;
    order.clOrdId = id;
    order.side = side;
    order.quantity = quantity;
    order.contract = Contract{symbol, "FUT", "202606", "CME", "USD"};
    order.type = OrderType::Limit;
    order.price = price;
    return order;
}

} // namespace fixvenue::testing
