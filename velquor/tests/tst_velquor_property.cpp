#include "velquor_fixture.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <limits>

#include "testsupport/test_registry.h"

using orderdesk::TradeLog;
using orderdesk::testing::RecordingControl;

using namespace velquor_testing;

// Random sequences of clicks, edits and workstation events against one window.
// After every step the calls it caused must be exactly what a model of the
// window expects, and the whole history must keep the rules a trader relies
// on: an exit pair only after its own entry's fill, at most one pair per
// entry, target before stop under one fresh group, order ids strictly
// increasing, every order sent also in the log.
namespace {

struct ModelEntry {
    qint32 id = 0;
    QString symbol;
};

struct Model {
    QString symbol;
    double stop = 2;
    double target = 2;
    // Whether each list shows its distance in force; an entry needs both.
    bool stopShown = true;
    bool targetShown = true;
    std::optional<ModelEntry> longEntry;
    std::optional<ModelEntry> shortEntry;
    QSet<qint32> abandoned; // entries RESET gave up on, not yet reported filled
    QHash<qint32, std::pair<QString, qint32>> lastSeen; // per own order: status, filled
    int group = 0;
    QString bid = QStringLiteral("0"), ask = QStringLiteral("0"), last = QStringLiteral("0");
    QString lastFill = QStringLiteral("0");
    // The live bid and ask seen per symbol (the test's clock stands still,
    // so every one is recent).
    QHash<QString, std::pair<std::optional<double>, std::optional<double>>> market;
};

struct Entry {
    QString action; // "BUY" for a long entry
    bool paired = false;
};

// A text typed key by key after the box was cleared: what it leaves in force
// (nothing: the previous distance stays), and whether the whole text is that.
struct Typed {
    QString keys;
    std::optional<double> inForce;
    bool whole;
};
const QList<Typed> kTyped{{"abc", {}, false},   {"2", 2, true},     {"2.5", 2.5, true},
                          {"0.75", 0.75, true}, {"-1", {}, false},  {"0", {}, false},
                          {"1.25", 1.25, true}, {"3,5", 3, false},  {"", {}, false},
                          {"10", 10, true},     {"4.", 4, true},    {".5", 0.5, true},
                          {"1e1", 10, true},    {"7", 7, true},     {"0.25", 0.25, true},
                          {"x2", {}, false},    {"2.13", 2, false}, {"0.3", {}, false}};
const QStringList kStatuses{"Filled", "Submitted", "Cancelled", "Rejected", "Inactive"};

bool gone(const QString& status) {
    return status == "Rejected" || status == "Cancelled" || status == "Inactive";
}

// A price that can be traded: positive, below 2^22, on the quarter tick.
bool tradable(double price) {
    return price > 0 && price < 4194304 && std::floor(price * 4) == price * 4;
}

QString floatText(double value) {
    return RecordingControl::Call{QString(), {static_cast<float>(value)}}.toString().mid(1).chopped(
        1);
}

} // namespace

class VelquorPropertyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void randomSessions_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("steps");
        // Long enough for the pairs to probe, though an entry clicked while a
        // list shows a refused text sends nothing.
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u})
            QTest::addRow("seed %u", seed) << seed << ordinaryDay() << 2000;
        QTest::addRow("roll day, seed 6") << 6u << QDate(2002, 9, 12) << 2000;
    }

    void randomSessions() {
        QFETCH(quint32, seed);
        QFETCH(QDate, today);
        QFETCH(int, steps);
        Fixture f(today);
        const QString month = today == QDate(2002, 9, 12) ? "200212" : "200209";
        QRandomGenerator rng(seed);
        Model m;
        QMap<qint32, Entry> entries; // every market entry sent, by id
        QList<qint32> sentIds;       // every order id sent, in order
        QStringList history;         // the steps so far, for a failure's message
        QHash<QString, int> said;    // how often each warning was due

        for (int step = 0; step < steps; ++step) {
            const qsizetype before = f.control.calls.size();
            QStringList expected; // calls this step must cause; "#" stands for a fresh id
            QString what;
            std::optional<std::pair<qint32, double>> fill; // an entry fill this step handles
            QString mustSay;                               // what Text1 must say after this step
            bool unchecked = false; // exits sent for a fill no quote could check
            const int roll = rng.bounded(100);

            if (roll < 26) {
                const bool isLong = roll < 13;
                what = isLong ? "buy" : "short";
                f.click(isLong ? "Command4" : "Command5");
                std::optional<ModelEntry>& side = isLong ? m.longEntry : m.shortEntry;
                if (!side && !(m.stopShown && m.targetShown)) {
                    mustSay = QStringLiteral("which is not a distance in whole ticks: nothing "
                                             "sent.");
                } else if (!side) {
                    expected << "orderGroup()"
                             << order(-1, isLong ? "BUY" : "SELL", m.symbol, "MKT", "0", "0",
                                      month);
                    side = ModelEntry{-1, m.symbol}; // id filled in below
                }
            } else if (roll < 32) {
                what = "reset";
                f.click("Command7");
                for (const auto* entry : {&m.longEntry, &m.shortEntry})
                    if (*entry)
                        m.abandoned.insert((*entry)->id);
                m.longEntry.reset();
                m.shortEntry.reset();
            } else if (roll < 38) {
                const QString symbol = rng.bounded(2) ? "ES" : "NQ";
                what = "choose " + symbol;
                f.choose(symbol == "ES" ? "Option1" : "Option2");
                if (symbol != m.symbol) {
                    expected << "unsubscribeQuotes(2)"
                             << "subscribeQuotes(2, " + symbol + ", FUT, " + month +
                                    ", 0, , GLOBEX, )";
                    m.symbol = symbol;
                }
            } else if (roll < 48) {
                const bool stop = rng.bounded(2);
                const Typed& typed = kTyped.at(rng.bounded(kTyped.size()));
                what =
                    QStringLiteral("type '%1' into %2").arg(typed.keys, stop ? "stop" : "target");
                f.type(stop ? "Combo1" : "Combo2", typed.keys);
                if (typed.inForce)
                    (stop ? m.stop : m.target) = *typed.inForce;
                (stop ? m.stopShown : m.targetShown) = typed.whole;
            } else if (roll < 54) {
                const bool stop = rng.bounded(2);
                QComboBox* list = f.combo(stop ? "Combo1" : "Combo2");
                const QString item = list->itemText(rng.bounded(list->count()));
                what = QStringLiteral("pick %1 as %2").arg(item, stop ? "stop" : "target");
                f.pick(stop ? "Combo1" : "Combo2", item);
                (stop ? m.stop : m.target) = item.toDouble();
                (stop ? m.stopShown : m.targetShown) = true;
            } else if (roll < 86) {
                qint32 id = 0;
                const int pick = rng.bounded(100);
                if (pick < 35 && m.longEntry)
                    id = m.longEntry->id;
                else if (pick < 70 && m.shortEntry)
                    id = m.shortEntry->id;
                else if (pick < 85 && !sentIds.isEmpty())
                    id = sentIds.at(rng.bounded(sentIds.size()));
                else
                    id = 3000 + rng.bounded(sentIds.isEmpty() ? 100 : sentIds.last() - 2980);
                const int filledRoll = rng.bounded(10);
                const qint32 filled = filledRoll < 7 ? 1 : filledRoll < 9 ? 0 : 2;
                const QString status = kStatuses.at(rng.bounded(kStatuses.size()));
                const int priceRoll = rng.bounded(20);
                float price = 100.0f + 0.25f * static_cast<float>(rng.bounded(4000));
                // Mostly near the market, when one was seen: a fill far from it places nothing.
                QString symbol = m.symbol;
                for (const auto* entry : {&m.longEntry, &m.shortEntry})
                    if (*entry && (*entry)->id == id)
                        symbol = (*entry)->symbol;
                const auto [bid, ask] = m.market.value(symbol);
                if (const std::optional<double> near = bid ? bid : ask;
                    near && rng.bounded(20) < 19)
                    price = static_cast<float>(*near) +
                            0.25f * static_cast<float>(rng.bounded(41) - 20);
                if (priceRoll == 0)
                    price = 0;
                else if (priceRoll == 1)
                    price = -price;
                else if (priceRoll == 2)
                    price += 0.1f;
                else if (priceRoll == 3)
                    price = std::numeric_limits<float>::max();
                else if (priceRoll == 4)
                    price = std::numeric_limits<float>::quiet_NaN();
                what = QStringLiteral("status %1 %2 filled %3 at %4")
                           .arg(id)
                           .arg(status)
                           .arg(filled)
                           .arg(price);
                f.fill(id, price, filled, status);
                // Only news about the window's own orders counts.
                const bool own = sentIds.contains(id);
                const bool news = own && m.lastSeen.value(id, {QString(), -1}) !=
                                             std::pair<QString, qint32>{status, filled};
                if (own)
                    m.lastSeen[id] = {status, filled};
                const bool isLong = news && m.longEntry && m.longEntry->id == id;
                const bool isShort = news && !isLong && m.shortEntry && m.shortEntry->id == id;
                std::optional<ModelEntry>& side = isLong ? m.longEntry : m.shortEntry;
                const double p = static_cast<double>(price);
                // A fill of the entry's own symbol lies near its live bid and ask, if any came.
                std::optional<bool> nearMarket;
                if (isLong || isShort) {
                    const auto [bid, ask] = m.market.value(side->symbol);
                    QList<double> quotes;
                    for (const std::optional<double>& q : {bid, ask})
                        if (q)
                            quotes << *q;
                    if (!quotes.isEmpty()) {
                        const auto [low, high] =
                            std::minmax_element(quotes.cbegin(), quotes.cend());
                        nearMarket = !(p < 0.9 * *low || p > 1.1 * *high);
                    }
                }
                if ((isLong || isShort) && filled == 2) {
                    mustSay = QStringLiteral("may be open without a target or stop");
                } else if ((isLong || isShort) && filled == 0 && gone(status)) {
                    side.reset();
                } else if ((isLong || isShort) && filled == 1 && !gone(status) && tradable(p) &&
                           nearMarket.value_or(true)) {
                    unchecked = !nearMarket;
                    if (unchecked)
                        mustSay = QStringLiteral("could not be checked against the market");
                    const ModelEntry entry = *side;
                    side.reset();
                    const double target = isLong ? p + m.target : p - m.target;
                    const double stop = isLong ? p - m.stop : p + m.stop;
                    const QString action = isLong ? "SELL" : "BUY";
                    expected << QStringLiteral("orderGroup(%1)").arg(++m.group)
                             << order(-1, action, entry.symbol, "LMT", floatText(target), "0",
                                      month)
                             << order(-1, action, entry.symbol, "STP", "0", floatText(stop), month);
                    m.lastFill = QString::number(p, 'f', 2);
                    fill = {id, p};
                } else if ((isLong || isShort) && filled == 1) {
                    mustSay = QStringLiteral("may be open without a target or stop");
                } else if (news && filled == 1 && m.abandoned.remove(id)) {
                    mustSay = QStringLiteral("sent before RESET");
                }
            } else if (roll < 96) {
                const qint32 ticker = 1 + rng.bounded(3);
                const qint32 type = rng.bounded(6);
                const float price = 50.0f + 0.25f * static_cast<float>(rng.bounded(8000));
                what = QStringLiteral("tick %1 type %2 at %3").arg(ticker).arg(type).arg(price);
                Q_EMIT f.control.onPriceTick(ticker, type, price);
                if (ticker == 2) {
                    const QString text = QString::number(static_cast<double>(price), 'f', 2);
                    if (type == 1) {
                        m.bid = text;
                        m.market[m.symbol].first = static_cast<double>(price);
                    } else if (type == 2) {
                        m.ask = text;
                        m.market[m.symbol].second = static_cast<double>(price);
                    } else if (type == 4) {
                        m.last = text;
                    }
                }
            } else if (roll < 98) {
                what = "size tick";
                Q_EMIT f.control.onSizeTick(2, rng.bounded(6), rng.bounded(100));
            } else {
                const qint32 next = (sentIds.isEmpty() ? 3030 : sentIds.last()) +
                                    static_cast<qint32>(rng.bounded(60)) - 20;
                what = QStringLiteral("next valid id %1").arg(next);
                Q_EMIT f.control.onNextValidId(next);
            }
            history << what;
            const QString context =
                QStringLiteral("seed %1, step %2: %3\nlast steps: %4")
                    .arg(seed)
                    .arg(step)
                    .arg(what,
                         history.mid(qMax(0, history.size() - 8)).join(QStringLiteral(" | ")));

            // The calls of this step, with the fresh ids the window gave its orders.
            QStringList actual;
            QList<qint32> newIds;
            for (qsizetype i = before; i < f.control.calls.size(); ++i) {
                const RecordingControl::Call& call = f.control.calls.at(i);
                if (call.name == QLatin1String("submitOrder")) {
                    const qint32 id = call.args.at(0).toInt();
                    QVERIFY2(sentIds.isEmpty() || id > sentIds.last(), qPrintable(context));
                    sentIds << id;
                    newIds << id;
                    QVariantList args = call.args;
                    args[0] = -1;
                    actual << RecordingControl::Call{call.name, args}.toString();
                } else {
                    actual << call.toString();
                }
            }
            QVERIFY2(actual == expected, qPrintable(context + "\nactual:   " + actual.join(" ; ") +
                                                    "\nexpected: " + expected.join(" ; ")));

            // Model-free rules over what was sent.
            for (qsizetype i = before; i < f.control.calls.size(); ++i) {
                const RecordingControl::Call& call = f.control.calls.at(i);
                if (call.name != QLatin1String("submitOrder"))
                    continue;
                const QString type = call.args.at(10).toString();
                if (type == QLatin1String("MKT")) {
                    entries.insert(call.args.at(0).toInt(), Entry{call.args.at(1).toString()});
                    continue;
                }
                // An exit: a target here means a stop next, both after one fresh group,
                // all caused by the fill of an entry that had no pair yet.
                QVERIFY2(type == QLatin1String("LMT"), qPrintable(context));
                QVERIFY2(fill.has_value(), qPrintable(context));
                QVERIFY2(entries.contains(fill->first), qPrintable(context));
                Entry& entry = entries[fill->first];
                QVERIFY2(!entry.paired, qPrintable(context));
                entry.paired = true;
                QVERIFY2(i >= 1 && i + 1 < f.control.calls.size(), qPrintable(context));
                const RecordingControl::Call& group = f.control.calls.at(i - 1);
                const RecordingControl::Call& stop = f.control.calls.at(i + 1);
                QCOMPARE(group.name, QStringLiteral("orderGroup"));
                QCOMPARE(group.args.at(0).toInt(), stateOf(*f.form).groupCounter());
                QCOMPARE(stop.args.at(10).toString(), QStringLiteral("STP"));
                const QString exitAction = entry.action == "BUY" ? "SELL" : "BUY";
                QCOMPARE(call.args.at(1).toString(), exitAction);
                QCOMPARE(stop.args.at(1).toString(), exitAction);
                const double target = call.args.at(11).toDouble();
                const double trigger = stop.args.at(12).toDouble();
                const double fillPrice = fill->second;
                QVERIFY2(entry.action == "BUY" ? target > fillPrice && trigger < fillPrice
                                               : target < fillPrice && trigger > fillPrice,
                         qPrintable(context));
                ++i; // the stop is checked with its target
            }

            // Every order sent is in the log, in order, and the log is what Text1 shows.
            const TradeLog& log = f.desk.tradeLog();
            QCOMPARE(log.size(), sentIds.size());
            for (int k = 0; k < newIds.size(); ++k) {
                const int index = static_cast<int>(sentIds.size() - newIds.size()) + k;
                QCOMPARE(log.orderId(index), newIds.at(k));
            }
            if (!mustSay.isEmpty())
                ++said[mustSay];
            if (!mustSay.isEmpty())
                QVERIFY2(f.text1().contains(mustSay), qPrintable(context + "\n" + f.text1()));
            if (!newIds.isEmpty()) {
                QVERIFY2(unchecked || f.text1() == f.shownLog(), qPrintable(context));
                if (m.longEntry && m.longEntry->id == -1)
                    m.longEntry->id = newIds.last();
                if (m.shortEntry && m.shortEntry->id == -1)
                    m.shortEntry->id = newIds.last();
            }

            QVERIFY2(stateOf(*f.form).longPending() == m.longEntry.has_value(),
                     qPrintable(context));
            QVERIFY2(stateOf(*f.form).shortPending() == m.shortEntry.has_value(),
                     qPrintable(context));
            QCOMPARE(stateOf(*f.form).groupCounter(), qint16(m.group));
            QCOMPARE(stateOf(*f.form).stopOffset(), m.stop);
            QCOMPARE(stateOf(*f.form).targetOffset(), m.target);
            QCOMPARE(f.box("Text3")->text(), m.bid);
            QCOMPARE(f.box("Text4")->text(), m.ask);
            QCOMPARE(f.box("Text8")->text(), m.last);
            QCOMPARE(f.box("Text9")->text(), m.lastFill);
        }
        // The session reached what it is meant to probe.
        const auto paired = std::count_if(entries.cbegin(), entries.cend(),
                                          [](const Entry& e) { return e.paired; });
        QVERIFY2(
            paired >= 20 && entries.size() - paired >= 10,
            qPrintable(QStringLiteral("%1 entries, %2 paired").arg(entries.size()).arg(paired)));
        QVERIFY2(said.value("may be open without a target or stop") >= 3 &&
                     said.value("sent before RESET") >= 3 &&
                     said.value("which is not a distance in whole ticks: nothing sent.") >= 3,
                 qPrintable(QStringList(said.keys()).join(", ")));
    }
};

REGISTER_TEST(VelquorPropertyTest)
#include "tst_velquor_property.moc"
