// The FIX venue in a process of its own, for the tests that kill it: it
// starts the venue on the settings and folder it is given, reads commands on
// its standard input and writes each event as a line (event_lines.h).
//   submit ID BUY|SELL QUANTITY LMT|MKT|STP PRICE   (an ESM6 future)
//   cancel ID
// It also writes "sent ID" or "refused ID REASON" for each command, and
// "known N" (the orders its store gave back) once started.

#include "event_lines.h"
#include "fixvenue/fix_venue.h"
#include "fixvenue/venue_pump.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

using namespace fixvenue;

namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void answer(const QString& id, const Result& result) {
    say(result.ok()
            ? QStringLiteral("sent ") + id
            : QStringLiteral("refused %1 %2").arg(id, QString::fromStdString(result.reason)));
}

void command(FixVenue& venue, const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() == 6 && words[0] == QLatin1String("submit")) {
        Order order;
        order.clOrdId = words[1].toStdString();
        order.side = words[2] == QLatin1String("SELL") ? Side::Sell : Side::Buy;
        order.quantity = words[3].toInt();
        order.contract = Contract{"ESM6", "FUT", "202606", "CME", "USD"};
        order.type = words[4] == QLatin1String("MKT")   ? OrderType::Market
                     : words[4] == QLatin1String("STP") ? OrderType::Stop
                                                        : OrderType::Limit;
        order.price = words[5].toDouble();
        order.stopPrice = order.price;
        answer(words[1], venue.submit(order));
    } else if (words.size() == 2 && words[0] == QLatin1String("cancel")) {
        answer(words[1], venue.cancel(words[1].toStdString()));
    } else {
        say(QStringLiteral("unknown command: ") + line);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fix_venue_probe SETTINGS FOLDER\n");
        return 2;
    }
    FixVenue venue;
    VenuePump pump(venue);
    QObject context;
    fixvenue::testing::writeLines(pump, &context, say);
    const Result started = venue.start(argv[1], argv[2]);
    if (!started.ok()) {
        std::fprintf(stderr, "%s\n", started.reason.c_str());
        return 1;
    }
    say(QStringLiteral("known %1").arg(venue.knownOrders()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &context, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            venue.stop();
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<int>(got));
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            command(venue, QString::fromUtf8(pending.left(end)).trimmed());
            pending.remove(0, end + 1);
        }
    });
    return app.exec();
}
