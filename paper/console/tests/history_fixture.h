#pragma once

// Three trading days of ES in an account (2026-03-02 to 2026-03-04, two
// programs, five fills), a server on it whose clock stands at noon on the
// last day, its console feed and the fill feed over the account. Realised,
// account-wide at 50 a point: +100.00 on the 2nd (bought 2 at 5000, sold 1
// at 5002), -50.00 on the 3rd (sold 1 at 4999; then bought 1 at 5001),
// +100.00 on the 4th (sold 1 at 5003): 150.00 in all, flat.

#include "paper/console/models/console_feed.h"
#include "paper/console/models/fill_feed.h"
#include "paper/console/tests/console_testing.h"
#include "paper/console/tests/scripted_account.h"
#include "paper/core/account_history.h"
#include "paper/testing/client/raw_client.h"

namespace paper::console::testing {

inline const QString kMonth = QStringLiteral("202606");
inline const QDate kLastDay(2026, 3, 4);

struct HistoryFixture {
    ScriptedAccount script;
    std::unique_ptr<PaperServer> server;
    paper::ContractCatalog catalog{[] { return kLastDay; }};
    std::unique_ptr<ConsoleFeed> feed;
    std::unique_ptr<paper::AccountHistory> history;
    std::unique_ptr<FillFeed> fills;
    ClientId program = 0;
    qint32 nextId = 1;

    bool start() {
        if (!script.open())
            return false;
        const bool made =
            script.fill("velquor", "BUY", 2, "ES", 20000, at(2026, 3, 2, 9, 30), kMonth) &&
            script.fill("velquor", "SELL", 1, "ES", 20008, at(2026, 3, 2, 10, 0), kMonth) &&
            script.fill("pomeral", "SELL", 1, "ES", 19996, at(2026, 3, 3, 9, 30), kMonth) &&
            script.fill("pomeral", "BUY", 1, "ES", 20004, at(2026, 3, 3, 11, 0), kMonth) &&
            script.fill("velquor", "SELL", 1, "ES", 20012, at(2026, 3, 4, 9, 45), kMonth);
        if (!made)
            return false;
        PaperServer::Options options = fixedDayOptions();
        options.account = &script.account;
        options.clock = [] { return at(2026, 3, 4, 12, 0); };
        options.today = [] { return kLastDay; };
        server = std::make_unique<PaperServer>(options);
        if (!server->listen())
            return false;
        feed =
            std::make_unique<ConsoleFeed>(server->market(), [] { return at(2026, 3, 4, 12, 0); });
        history = std::make_unique<paper::AccountHistory>(script.account);
        fills = std::make_unique<FillFeed>(*feed, history.get());
        return true;
    }
    // A market order of a program of this run, ES in the script's month.
    void trade(const QString& action, qint32 quantity) {
        PaperMarket& market = server->market();
        if (program == 0) {
            program = market.connectClient();
            market.handle(program, quotesFor(1));
        }
        market.handle(program, orderFor(nextId++, action, quantity, "MKT", 0, 0, kMonth));
    }
};

} // namespace paper::console::testing
