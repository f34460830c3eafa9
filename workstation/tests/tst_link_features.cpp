#include "link_test_calls.h"
#include "testsupport/test_registry.h"
#include "virtual_time.h"
#include "workstation/link/workstation_link.h"
#include "workstation/testing/fake/fake_workstation.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

using orderdesk::PlatformControl;

using workstation::testing::FakeWorkstation;

using workstation::LinkOptions;
using workstation::LinkTimings;
using workstation::WorkstationLink;
using Feature = PlatformControl::Feature;
using OrderFate = PlatformControl::OrderFate;
using namespace linktest;

Q_DECLARE_METATYPE(QList<protocol::OrderStatus>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

const QString kClosing = QString::fromLatin1(protocol::feature::kClosingOrders);
const QString kExits = QString::fromLatin1(protocol::feature::kAttachedExits);
const QString kPositions = QString::fromLatin1(protocol::feature::kPositions);
const QString kEcho = QString::fromLatin1(protocol::feature::kHeartbeatEcho);

QByteArray tick(qint32 tickerId, float price) {
    return protocol::encode(protocol::Event(protocol::PriceTick{tickerId, 1, price}));
}

protocol::Connected connectedWith(std::optional<QStringList> features, bool resumed = false,
                                  std::optional<qint64> lateMs = std::nullopt) {
    protocol::Connected connected{2, "fake", resumed};
    connected.features = std::move(features);
    connected.lateMs = lateMs;
    return connected;
}

// A protocol 2 workstation's whole answer: connected listing the features,
// the next id, the catch-up and caughtUp with its mark.
QByteArray opened(const QStringList& features, bool resumed = false,
                  const QList<protocol::OrderStatus>& catchUp = {},
                  std::optional<qint64> mark = std::nullopt) {
    QByteArray bytes = encoded({connectedWith(features, resumed), protocol::NextValidId{1}});
    for (const protocol::OrderStatus& status : catchUp)
        bytes += protocol::encode(protocol::Event(status));
    return bytes + protocol::encode(protocol::Event(protocol::CaughtUp{mark}));
}

protocol::OrderStatus status(qint32 id, const char* text, qint32 filled, qint32 remaining,
                             float price = 0, std::optional<QString> reason = std::nullopt) {
    return protocol::OrderStatus{id, QString::fromLatin1(text), filled, remaining, price, reason};
}

// Long enough that nothing stalls or gives up by itself unless a test wants it.
LinkTimings calmTimings() {
    LinkTimings t;
    t.firstPauseMs = 20;
    t.maxPauseMs = 160;
    t.stableMs = 60000;
    t.connectLimitMs = 60000;
    t.stallMs = 60000;
    t.silenceCloseMs = 120000;
    t.heartbeatMs = 20;
    t.staleAnswerMs = 60000;
    return t;
}

// A link that stalls soon once its heartbeats go unanswered, and gives up late.
LinkTimings stallingTimings() {
    LinkTimings t = calmTimings();
    t.stallMs = 150;
    t.silenceCloseMs = 60000;
    return t;
}

void sellStop(WorkstationLink& link, qint32 orderId, bool closing,
              std::optional<PlatformControl::AttachedExits> exits = std::nullopt) {
    PlatformControl::OrderOptions options;
    options.closing = closing;
    options.exits = exits;
    link.submitOrder(orderId, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "STP", 0,
                     4319.25f, options);
}

void buy(WorkstationLink& link, qint32 orderId, qint32 quantity = 1) {
    link.submitOrder(orderId, "BUY", quantity, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0,
                     0);
}

PlatformControl::AttachedExits exitsOf(qint32 entryId) {
    return PlatformControl::AttachedExits{1, entryId + 1, 2.0, entryId + 2, -2.0};
}

QList<qint32> idsIn(const QSignalSpy& spy) {
    QList<qint32> ids;
    for (const QList<QVariant>& args : spy)
        ids << args.first().value<qint32>();
    return ids;
}

} // namespace

// The link's side of what a protocol 2 workstation offers beyond sessions:
// features listed in connected, order options, the heartbeat echo and held
// closing orders, runs, the orders of earlier runs, reasons, positions, and
// reports that cannot be right. The workstation is the fake, line by line.
class TestLinkFeatures : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeWorkstation> m_ws;
    std::unique_ptr<WorkstationLink> m_link;
    qint64 m_now = 1'700'000'000'000;
    std::shared_ptr<workstation::ManualLinkClock> m_steady; // virtual time

    // The protocol's own figures (LinkTimings' defaults) on virtual time.
    void remakeVirtualLink() {
        LinkOptions o = options(LinkTimings{});
        o.steadyClock = m_steady;
        m_link = std::make_unique<WorkstationLink>(o);
    }
    // Virtual time on in steps, the link hearing the workstation after each.
    bool advanceHearing(qint64 ms, qint64 step = 250) {
        return linktest::advanceHearing(*m_steady, *m_ws, *m_link, ms, step, m_ws->last());
    }

    LinkOptions options(LinkTimings timings) {
        LinkOptions o;
        o.client = QStringLiteral("velquor");
        o.timings = timings;
        o.clock = [this] { return m_now; };
        return o;
    }
    void remakeLink(LinkTimings timings) {
        m_link = std::make_unique<WorkstationLink>(options(timings));
    }

    // Opens (or, during a pause, reopens) the link, answers on the new
    // connection as a protocol 2 workstation listing `features`, and waits
    // until caught up.
    bool openLink(const QStringList& features, const QList<protocol::OrderStatus>& catchUp = {},
                  bool resumed = false) {
        const int before = m_ws->connectionCount();
        m_link->openConnection(QString(), 7496);
        if (!QTest::qWaitFor(
                [&] {
                    return m_ws->connectionCount() > before &&
                           m_ws->lines(m_ws->last()).size() == 1;
                },
                5000))
            return false;
        m_ws->send(opened(features, resumed, catchUp), m_ws->last());
        return QTest::qWaitFor([this] { return m_link->canSubmitOrder() && m_link->quotesLive(); },
                               5000);
    }

    // Holds the answers back and moves virtual time on, the workstation
    // heard all along, until the link's heartbeats went unanswered 2 s.
    bool stallByHoldingAnswers() {
        m_ws->holdBackEchoes(true);
        for (int step = 0; step < 40; ++step) {
            if (m_link->shortState().text == u"stalled")
                return true;
            m_steady->advance(100);
            if (!linktest::hear(*m_ws, *m_link, m_ws->last()))
                return false;
        }
        return false;
    }

private Q_SLOTS:
    void init() {
        m_ws = std::make_unique<FakeWorkstation>();
        QVERIFY(m_ws->listening());
        m_ws->setEchoes(true);
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        m_now = 1'700'000'000'000;
        m_steady = std::make_shared<workstation::ManualLinkClock>();
        remakeLink(calmTimings());
    }

    void cleanup() {
        m_link.reset();
        m_ws.reset();
        qunsetenv("WORKSTATION_ADDRESS");
    }

    // ------------------------------------------------------------ features

    // What connected lists is what the link answers, for that connection and,
    // while away, the last one; the details say it in words.
    void featuresFromConnected_data() {
        QTest::addColumn<std::optional<QStringList>>("listed");
        QTest::addColumn<std::optional<qint64>>("lateMs");
        QTest::addColumn<QList<int>>("offered");
        QTest::addColumn<qint64>("lateLimit");
        QTest::addColumn<QString>("words");
        QTest::newRow("none listed, no late limit")
            << std::optional<QStringList>() << std::optional<qint64>() << QList<int>{} << qint64(0)
            << "no features; no late limit.";
        QTest::newRow("all four and a late limit")
            << std::optional<QStringList>(QStringList{kClosing, kExits, kPositions, kEcho})
            << std::optional<qint64>(2000) << QList<int>{0, 1, 2, 3} << qint64(2000)
            << "closing orders, exits placed with the entry, positions, heartbeat echo; orders "
               "later than 2000 ms rejected.";
        QTest::newRow("names the link does not know are shown, not used")
            << std::optional<QStringList>(QStringList{"token", kPositions, "venueBook"})
            << std::optional<qint64>(0) << QList<int>{2} << qint64(0)
            << "token, positions, venueBook; no late limit.";
        QTest::newRow("a late limit below 0 is none")
            << std::optional<QStringList>(QStringList{kClosing}) << std::optional<qint64>(-5)
            << QList<int>{0} << qint64(0) << "closing orders; no late limit.";
    }

    void featuresFromConnected() {
        using FeatureList = std::optional<QStringList>;
        QFETCH(FeatureList, listed);
        QFETCH(std::optional<qint64>, lateMs);
        QFETCH(QList<int>, offered);
        QFETCH(qint64, lateLimit);
        QFETCH(QString, words);
        LinkTimings t = calmTimings();
        t.firstPauseMs = 60000;
        remakeLink(t);
        const auto offersExactly = [this](const QList<int>& features) {
            for (int f = 0; f < 4; ++f) {
                if (m_link->hasFeature(Feature(f)) != features.contains(f))
                    return false;
            }
            return true;
        };
        // Nothing before any connection answered.
        QVERIFY(offersExactly({}));
        QCOMPARE(m_link->lateLimitMs(), qint64(0));
        QVERIFY(!m_link->detailsText().contains(u"offer"));

        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines().size(), 1);
        m_ws->send(encoded({connectedWith(listed, false, lateMs), protocol::NextValidId{1},
                            protocol::CaughtUp{}}));
        QTRY_VERIFY(m_link->quotesLive());
        QVERIFY(offersExactly(offered));
        QCOMPARE(m_link->lateLimitMs(), lateLimit);
        QVERIFY2(m_link->detailsText().contains(QStringLiteral("\nThe workstation offers: ") +
                                                words + u'\n'),
                 qPrintable(m_link->detailsText()));

        // Away: the last connection's.
        m_ws->hangUp();
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("reconnecting"));
        QVERIFY(offersExactly(offered));
        QCOMPARE(m_link->lateLimitMs(), lateLimit);
        QVERIFY2(m_link->detailsText().contains(
                     QStringLiteral("\nOn the last connection the workstation offered: ") + words),
                 qPrintable(m_link->detailsText()));

        // Back to a workstation that offers less: the new connection's.
        QVERIFY(openLink({}));
        QVERIFY(offersExactly({}));
        QCOMPARE(m_link->lateLimitMs(), qint64(0));
    }

    void noFeaturesUnderProtocol1() {
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol1Only);
        m_link->openConnection(QString(), 7496);
        QTRY_VERIFY(m_link->canSubmitOrder());
        for (int f = 0; f < 4; ++f)
            QVERIFY(!m_link->hasFeature(Feature(f)));
        QCOMPARE(m_link->lateLimitMs(), qint64(0));
        QVERIFY2(m_link->detailsText().contains(
                     u"\nThe workstation offers nothing beyond its protocol."),
                 qPrintable(m_link->detailsText()));
        // A closing order goes out as a plain one, with no sentAt.
        sellStop(*m_link, 5, true);
        QTRY_COMPARE(ordersIn(m_ws->calls(1)).size(), 1);
        QCOMPARE(ordersIn(m_ws->calls(1)).first().closing, std::optional<bool>());
        QCOMPARE(ordersIn(m_ws->calls(1)).first().sentAt, std::optional<qint64>());
    }

    // ------------------------------------------------------------ order options

    // What an order carries beyond its arguments goes on the wire only as far
    // as the workstation offers it; an entry whose exits it would not place
    // is refused, never sent bare.
    void orderOptionsOnTheWire_data() {
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<bool>("closing");
        QTest::addColumn<bool>("exits");
        QTest::addColumn<qint64>("madeAgo");  // -1: no time given
        QTest::addColumn<QByteArray>("tail"); // empty: refused
        QTest::newRow("plain") << QStringList{kClosing, kExits} << false << false << qint64(-1)
                               << QByteArray(R"("sentAt":1700000000000})");
        QTest::newRow("closing, offered")
            << QStringList{kClosing} << true << false << qint64(-1)
            << QByteArray(R"("sentAt":1700000000000,"closing":true})");
        QTest::newRow("closing, not offered")
            << QStringList{kExits, kEcho} << true << false << qint64(-1)
            << QByteArray(R"("sentAt":1700000000000})");
        QTest::newRow("exits, offered")
            << QStringList{kExits} << false << true << qint64(-1)
            << QByteArray(R"("sentAt":1700000000000,"exits":{"group":3,"target":{"orderId":8,)"
                          R"("offset":2.25},"stop":{"orderId":9,"offset":-1.1}}})");
        QTest::newRow("exits, not offered")
            << QStringList{kClosing} << false << true << qint64(-1) << QByteArray();
        QTest::newRow("made at the click") << QStringList{} << false << false << qint64(250)
                                           << QByteArray(R"("sentAt":1699999999750})");
    }

    void orderOptionsOnTheWire() {
        QFETCH(QStringList, features);
        QFETCH(bool, closing);
        QFETCH(bool, exits);
        QFETCH(qint64, madeAgo);
        QFETCH(QByteArray, tail);
        QVERIFY(openLink(features));
        m_now = 1'700'000'000'000;
        PlatformControl::OrderOptions options;
        options.closing = closing;
        if (exits) // offsets narrowed to single precision, as every price on the wire
            options.exits = PlatformControl::AttachedExits{3, 8, 2.2500000001, 9, -1.1};
        if (madeAgo >= 0)
            options.madeAtMs = m_now - madeAgo;
        m_link->submitOrder(7, "BUY", 2, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                            4321.25f, 0, options);
        m_link->unsubscribeQuotes(1); // a call after it, to know the order would have gone before
        QTRY_COMPARE(described(m_ws->calls()).last(), QStringLiteral("unsubscribeQuotes 1"));
        const QList<QByteArray> lines = m_ws->lines();
        if (tail.isEmpty()) {
            QVERIFY(ordersIn(m_ws->calls()).isEmpty());
            QCOMPARE(m_link->orderReason(7),
                     QStringLiteral("not sent: the workstation does not place exits with the "
                                    "entry"));
            QCOMPARE(m_link->shortState().text, QStringLiteral("order refused"));
            QVERIFY(m_link->statusText().contains(u"order 7 not sent: the workstation does not "
                                                  u"place exits with the entry"));
            return;
        }
        QCOMPARE(lines.at(lines.size() - 2),
                 R"({"call":"submitOrder","orderId":7,"action":"BUY","quantity":2,"symbol":"ES",)"
                 R"("secType":"FUT","expiry":"200209","strike":0,"right":"","exchange":"GLOBEX",)"
                 R"("currency":"","orderType":"LMT","price":4321.25,"auxPrice":0,)" +
                     tail + "\n");
        QCOMPARE(m_link->orderReason(7), QString());
    }

    // An entry's exits are ids until their first status: an entry that ends
    // unfilled, never arrives, or fills with the session then forgotten before
    // its exits were reported never makes the link raise anything for them.
    // Once reported, they are orders of the run like any other.
    void exitsBecomeOrdersAtTheirFirstStatus_data() {
        QTest::addColumn<QList<protocol::OrderStatus>>("before");
        QTest::addColumn<bool>("resumed");
        QTest::addColumn<QList<protocol::OrderStatus>>("catchUp");
        QTest::addColumn<QStringList>("raisedAfter");
        using Statuses = QList<protocol::OrderStatus>;
        QTest::newRow("the entry never arrived")
            << Statuses{} << true << Statuses{} << QStringList{"status 10 Inactive 0 2 0"};
        QTest::newRow("the entry never arrived and the session was forgotten")
            << Statuses{} << false << Statuses{} << QStringList{"status 10 Inactive 0 2 0"};
        QTest::newRow("the entry rejected")
            << Statuses{status(10, "Rejected", 0, 2, 0, QStringLiteral("bad exits"))} << false
            << Statuses{} << QStringList{};
        QTest::newRow("the entry cancelled unfilled")
            << Statuses{status(10, "Cancelled", 0, 2)} << false << Statuses{} << QStringList{};
        QTest::newRow("the entry filled, its exits not reported yet")
            << Statuses{status(10, "Filled", 2, 0, 4321.25f)} << false << Statuses{}
            << QStringList{};
        QTest::newRow("the entry filled and its exits placed")
            << Statuses{status(10, "Filled", 2, 0, 4321.25f), status(11, "Submitted", 0, 2),
                        status(12, "Submitted", 0, 2)}
            << false << Statuses{}
            << QStringList{"status 11 Inactive 0 2 0", "status 12 Inactive 0 2 0"};
        QTest::newRow("the entry partly filled, then cancelled: exits for the filled part")
            << Statuses{status(10, "Cancelled", 1, 1, 4321.25f), status(11, "Submitted", 0, 1),
                        status(12, "Submitted", 0, 1)}
            << false << Statuses{}
            << QStringList{"status 11 Inactive 0 1 0", "status 12 Inactive 0 1 0"};
        QTest::newRow("the entry filled while away, its exits in the catch-up")
            << Statuses{status(10, "Submitted", 0, 2)} << true
            << Statuses{status(10, "Filled", 2, 0, 4321.25f), status(11, "Submitted", 0, 2),
                        status(12, "Submitted", 0, 2)}
            << QStringList{"status 10 Filled 2 0 4321.25", "status 11 Submitted 0 2 0",
                           "status 12 Submitted 0 2 0"};
    }

    void exitsBecomeOrdersAtTheirFirstStatus() {
        using Statuses = QList<protocol::OrderStatus>;
        QFETCH(Statuses, before);
        QFETCH(bool, resumed);
        QFETCH(Statuses, catchUp);
        QFETCH(QStringList, raisedAfter);
        QStringList* events = recordEvents(*m_link);
        QVERIFY(openLink({kExits, kClosing}));
        PlatformControl::OrderOptions options;
        options.exits = exitsOf(10);
        m_link->submitOrder(10, "BUY", 2, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0,
                            options);
        QTRY_COMPARE(ordersIn(m_ws->calls()).size(), 1);
        for (const protocol::OrderStatus& s : before)
            m_ws->send(protocol::Event(s));
        QTRY_COMPARE(statusesIn(*events).size(), before.size());
        m_ws->hangUp();
        QTRY_VERIFY(!m_link->canSubmitOrder());
        events->clear();
        QVERIFY(openLink({kExits, kClosing}, catchUp, resumed));
        QCOMPARE(statusesIn(*events), raisedAfter);
        // A reason only for an exit that was raised.
        QCOMPARE(m_link->orderReason(11).isEmpty(),
                 !raisedAfter.join(u' ').contains(u"11 Inactive"));
    }

    // ------------------------------------------------------------ the heartbeat echo

    // Heartbeats go out only where the workstation listed the echo, and only
    // once it has connected, numbered from 1 on each connection. Another link
    // beside it, heartbeating on the same timings, tells how long is long enough.
    void heartbeatsOnlyWhenListed() {
        remakeVirtualLink();
        QVERIFY(openLink({kClosing, kExits, kPositions})); // everything but the echo
        QVERIFY(advanceHearing(5000));
        QCOMPARE(heartbeatsIn(m_ws->calls()), QList<qint32>{});

        // Listed: one whenever the link has sent nothing for 0.5 s, from 1;
        // none while the workstation has not connected.
        m_ws->hangUp();
        QTRY_VERIFY(m_link->statusText().startsWith(u"reconnecting in 0.5 s"));
        m_steady->advance(500);
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        m_steady->advance(4000); // within the connect limit
        QCOMPARE(m_ws->lines(1).size(), 1);
        m_ws->send(opened({kEcho}, true), 1);
        QTRY_VERIFY(m_link->quotesLive());
        // Nothing sent since the opening 4 s ago: the first goes at once.
        QTRY_COMPARE(heartbeatsIn(m_ws->calls(1)).size(), 1);
        QVERIFY(linktest::answered(*m_link));
        for (int beat = 2; beat <= 3; ++beat) {
            m_steady->advance(499);
            QVERIFY(linktest::hear(*m_ws, *m_link, 1));
            QCOMPARE(heartbeatsIn(m_ws->calls(1)).size(), beat - 1);
            m_steady->advance(1);
            QTRY_COMPARE(heartbeatsIn(m_ws->calls(1)).size(), beat);
            QVERIFY(linktest::answered(*m_link));
        }
        QCOMPARE(heartbeatsIn(m_ws->calls(1)), (QList<qint32>{1, 2, 3}));
        QVERIFY(m_link->quotesLive());
        // A call the program makes counts as sending: the next one waits 0.5 s from it.
        m_steady->advance(250);
        m_link->subscribeQuotes(4, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        m_steady->advance(499);
        QVERIFY(linktest::hear(*m_ws, *m_link, 1));
        QCOMPARE(heartbeatsIn(m_ws->calls(1)).size(), 3);
        m_steady->advance(1);
        QTRY_COMPARE(heartbeatsIn(m_ws->calls(1)).size(), 4);

        // A new connection counts from 1 again.
        m_ws->hangUp(1);
        // Dropped sooner than 5 s after catching up: the pause doubled.
        QTRY_VERIFY(m_link->statusText().startsWith(u"reconnecting in 1 s"));
        m_steady->advance(1000);
        QTRY_COMPARE(m_ws->connectionCount(), 3);
        QTRY_COMPARE(m_ws->lines(2).size(), 1);
        m_ws->send(opened({kEcho}, true), 2);
        QTRY_VERIFY(m_link->quotesLive());
        m_steady->advance(500);
        QTRY_COMPARE(heartbeatsIn(m_ws->calls(2)).size(), 1);
        QVERIFY(linktest::answered(*m_link));
        m_steady->advance(500);
        QTRY_COMPARE(heartbeatsIn(m_ws->calls(2)), (QList<qint32>{1, 2}));
    }

    // Unanswered heartbeats stall the link although events keep coming:
    // entries refused, quotes not live. Answered again, it is live on the
    // same connection; unanswered for the close limit, it reconnects. The
    // first heartbeat goes 0.5 s after the opening: unanswered, the quotes
    // are stale after 1 s of it, the link stalled after 2 s, closed after 5 s.
    void stalledWithoutAnswersWhileEventsArrive() {
        remakeVirtualLink();
        QStringList* events = recordEvents(*m_link);
        QVERIFY(openLink({kEcho}));
        m_ws->holdBackEchoes(true);
        QVERIFY(advanceHearing(1500, 100)); // the heartbeat of 0.5 s unanswered 1 s
        QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
        m_steady->advance(1);
        QCOMPARE(m_link->shortState().text, QStringLiteral("quotes stale"));
        QVERIFY(m_link->canSubmitOrder());
        QVERIFY(advanceHearing(998, 100)); // 2.499 s
        QCOMPARE(m_link->shortState().text, QStringLiteral("quotes stale"));
        m_steady->advance(1);
        QCOMPARE(m_link->shortState().text, QStringLiteral("stalled"));
        QVERIFY2(m_link->statusText().startsWith(
                     u"stalled: no answer to the link's heartbeat for 2 s or more; entries are "
                     u"refused, closing orders are held until it answers"),
                 qPrintable(m_link->statusText()));
        QVERIFY(!m_link->canSubmitOrder());
        QVERIFY(!m_link->quotesLive());
        QCOMPARE(m_link->orderFate(false), OrderFate::Refused);
        events->clear();
        m_ws->send(tick(2, 4323.25f)); // still raised: the link does not hide what comes
        QTRY_COMPARE(*events, QStringList{"price 2 1 4323.25"});
        QCOMPARE(m_link->shortState().text, QStringLiteral("stalled"));

        m_ws->holdBackEchoes(false);
        QTRY_VERIFY(m_link->canSubmitOrder() && m_link->quotesLive());
        QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
        QVERIFY(m_link->detailsText().contains(u"the workstation answers again"));
        QCOMPARE(m_ws->connectionCount(), 1);

        // Unanswered for 5 s: closed, and back by itself after the first pause.
        m_ws->holdBackEchoes(true);
        const qint64 heldFrom = m_steady->elapsedMs();
        QVERIFY(advanceHearing(500, 100)); // the next heartbeat, held
        QVERIFY(advanceHearing(4900, 100));
        QVERIFY(!m_ws->closed(0));
        m_steady->advance(99);
        QVERIFY(!m_ws->closed(0));
        m_steady->advance(1);
        QTRY_VERIFY(m_ws->closed(0));
        QCOMPARE(m_steady->elapsedMs() - heldFrom, 5500);
        QVERIFY2(m_link->detailsText().contains(u"no answer to the link's heartbeat for 5 s: "
                                                u"closed"),
                 qPrintable(m_link->detailsText()));
        m_steady->advance(500);
        QTRY_COMPARE(m_ws->connectionCount(), 2);
    }

    // A slot that holds up the events (a modal box) holds up no answer: the
    // link stays live however long the slot takes.
    void answersCountWhileASlotHoldsUpTheEvents() {
        remakeLink(stallingTimings());
        m_ws->setHeartbeatMs(10);
        QVERIFY(openLink({kEcho}));
        bool waited = false;
        bool stayedLive = true;
        connect(m_link.get(), &WorkstationLink::onPriceTick, this, [&] {
            // Heartbeats for well over the stall time, one every 20 ms.
            const int before = m_ws->heartbeatsReceived();
            waited = QTest::qWaitFor(
                [&] {
                    stayedLive = stayedLive && m_link->canSubmitOrder();
                    return m_ws->heartbeatsReceived() >= before + 25;
                },
                10000);
        });
        m_ws->send(tick(1, 2));
        QTRY_VERIFY(waited);
        QVERIFY(stayedLive);
        QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
        QVERIFY(m_link->quotesLive());
    }

    // Late answers do not stop orders, but the quotes are stale until an
    // answer comes in time again. Here each answer comes 1.2 s after its
    // heartbeat (one every 0.5 s), then at once.
    void lateAnswersMarkQuotesStale() {
        remakeVirtualLink();
        QVERIFY(openLink({kEcho}));
        QSignalSpy live(m_link.get(), &WorkstationLink::quotesLiveChanged);
        m_ws->holdBackEchoes(true);
        int released = 0;
        for (qint64 t = 100; t <= 5000; t += 100) {
            m_steady->advance(100);
            const int sent = static_cast<int>(t / 500); // heartbeats at 0.5 s, 1 s, ...
            QTRY_COMPARE(m_ws->heartbeatsReceived(), sent);
            const int due = static_cast<int>(std::max<qint64>(0, (t - 1200) / 500));
            m_ws->releaseOldestEchoes(due - released);
            released = due;
            QTRY_COMPARE(m_link->heartbeatsUnanswered(), sent - released);
            // Never stalled: the oldest waits 1.2 s at most.
            QVERIFY(m_link->canSubmitOrder());
            if (t > 1500) {
                QVERIFY2(!m_link->quotesLive(), qPrintable(QString::number(t)));
                QCOMPARE(m_link->shortState().text, QStringLiteral("quotes stale"));
            }
        }
        QCOMPARE(m_link->orderFate(false), OrderFate::Sent);
        QVERIFY2(m_link->statusText().contains(u"quotes stale: the workstation answers the "
                                               u"link's heartbeat later than 1 s"),
                 qPrintable(m_link->statusText()));

        m_ws->holdBackEchoes(false);
        QTRY_COMPARE(m_link->heartbeatsUnanswered(), 0);
        m_steady->advance(500);
        QVERIFY(linktest::answered(*m_link));
        QTRY_VERIFY(m_link->quotesLive());
        QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
        QCOMPARE(live.count(), 2);
        QCOMPARE(live.at(0).first().toBool(), false);
        QCOMPARE(live.at(1).first().toBool(), true);
        QCOMPARE(m_ws->connectionCount(), 1);
    }

    // ------------------------------------------------------------ held closing orders

    // While stalled, closing orders are held with the group in force when
    // made and go out, in order, as soon as the workstation answers; entries
    // are refused; orderGoesOut follows each held order written.
    void heldClosingOrdersGoOutWhenItAnswers() {
        remakeVirtualLink();
        QVERIFY(openLink({kEcho, kClosing}));
        QSignalSpy out(m_link.get(), &WorkstationLink::orderGoesOut);
        m_link->setOrderGroup(qint16(1));
        QVERIFY(stallByHoldingAnswers());
        QCOMPARE(m_link->orderFate(true), OrderFate::Held);
        QCOMPARE(m_link->orderFate(false), OrderFate::Refused);
        QVERIFY(!m_link->canSubmitOrder());

        m_now = 1'700'000'000'100;
        m_link->setOrderGroup(qint16(3));
        sellStop(*m_link, 20, true);
        m_now = 1'700'000'000'200;
        m_link->setOrderGroup(qint16(4));
        m_link->submitOrder(21, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                            4325.5f, 0, {true, std::nullopt, std::nullopt});
        buy(*m_link, 22); // an entry: refused
        m_link->subscribeQuotes(7, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        QCOMPARE(m_link->orderReason(22), QStringLiteral("not sent: the link is stalled"));
        QVERIFY2(m_link->statusText().contains(
                     u"closing orders held until the workstation answers: order 20, 21"),
                 qPrintable(m_link->statusText()));
        QVERIFY(m_link->detailsText().contains(u"order 20 held: the link is stalled"));
        QCOMPARE(out.count(), 0);
        QCOMPARE(described(m_ws->calls()), (QStringList{"openConnection 2", "orderGroup 1"}));

        m_ws->holdBackEchoes(false);
        QTRY_COMPARE(out.count(), 2);
        QCOMPARE(idsIn(out), (QList<qint32>{20, 21}));
        QTRY_COMPARE(
            described(m_ws->calls()),
            (QStringList{"openConnection 2", "orderGroup 1", "orderGroup 3", "submitOrder 20",
                         "orderGroup 4", "submitOrder 21", "subscribeQuotes 7 ES"}));
        const QList<protocol::SubmitOrder> orders = ordersIn(m_ws->calls());
        QCOMPARE(orders.at(0).closing, std::optional<bool>(true));
        QCOMPARE(orders.at(0).sentAt, std::optional<qint64>(1'700'000'000'100));
        QCOMPARE(orders.at(1).sentAt, std::optional<qint64>(1'700'000'000'200));
        QVERIFY(!m_link->statusText().contains(u"held until"));

        // The group in force went out with the last held order.
        buy(*m_link, 23);
        QTRY_COMPARE(described(m_ws->calls()).last(), QStringLiteral("submitOrder 23"));
        QCOMPARE(described(m_ws->calls()).size(), 8);
    }

    // Held orders outlive the connection: after the reconnect's catch-up, or
    // just before an order made during it, they go out first, each with its
    // group; a forgotten session does not settle them; one carrying exits
    // that the new connection would not place is raised Inactive.
    void heldClosingOrdersAcrossAReconnect_data() {
        QTest::addColumn<bool>("resumed");
        QTest::addColumn<bool>("orderDuringCatchUp");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QStringList>("wire");
        QTest::addColumn<QList<qint32>>("goneOut");
        QTest::addColumn<QStringList>("raised");
        const QStringList all{kEcho, kClosing, kExits};
        const QStringList held{"orderGroup 2", "submitOrder 20", "orderGroup 5", "submitOrder 21"};
        QTest::newRow("after the catch-up")
            << true << false << all
            << (QStringList{"openConnection 2"} + held + QStringList{"subscribeQuotes 1 ES"})
            << QList<qint32>{20, 21} << QStringList{};
        QTest::newRow("the workstation forgot the session")
            << false << false << all
            << (QStringList{"openConnection 2"} + held + QStringList{"subscribeQuotes 1 ES"})
            << QList<qint32>{20, 21} << QStringList{};
        QTest::newRow("before an order made during the catch-up")
            << true << true << all
            << (QStringList{"openConnection 2"} + held +
                QStringList{"submitOrder 30", "subscribeQuotes 1 ES"})
            << QList<qint32>{20, 21} << QStringList{};
        QTest::newRow("exits the new connection would not place")
            << true << false << QStringList{kEcho, kClosing}
            << QStringList{"openConnection 2", "orderGroup 2", "submitOrder 20",
                           "subscribeQuotes 1 ES"}
            << QList<qint32>{20} << QStringList{"status 21 Inactive 0 1 0"};
    }

    void heldClosingOrdersAcrossAReconnect() {
        QFETCH(bool, resumed);
        QFETCH(bool, orderDuringCatchUp);
        QFETCH(QStringList, features);
        QFETCH(QStringList, wire);
        QFETCH(QList<qint32>, goneOut);
        QFETCH(QStringList, raised);
        remakeVirtualLink();
        QStringList* events = recordEvents(*m_link);
        QSignalSpy out(m_link.get(), &WorkstationLink::orderGoesOut);
        m_link->subscribeQuotes(1, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        QVERIFY(openLink({kEcho, kClosing, kExits}));
        m_link->setOrderGroup(qint16(2));
        buy(*m_link, 19); // answered: nothing to settle for it
        m_ws->send(protocol::Event(status(19, "Filled", 1, 0, 4321.25f)));
        QTRY_COMPARE(statusesIn(*events).size(), 1);
        QVERIFY(stallByHoldingAnswers());
        sellStop(*m_link, 20, true);
        m_link->setOrderGroup(qint16(5));
        sellStop(*m_link, 21, true, exitsOf(21));

        // Closed for want of answers (5 s); the link comes back by itself.
        m_steady->advance(3000);
        QTRY_VERIFY(m_ws->closed(0));
        m_steady->advance(500);
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        QVERIFY(m_link->statusText().contains(u"closing orders held until the workstation "
                                              u"answers: order 20, 21"));
        m_ws->holdBackEchoes(false);
        events->clear();
        m_ws->send(encoded({connectedWith(features, resumed), protocol::NextValidId{40}}), 1);
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("catching up"));
        QCOMPARE(out.count(), 0);
        if (orderDuringCatchUp)
            sellStop(*m_link, 30, true);
        m_ws->send(encoded({status(19, "Filled", 1, 0, 4321.25f), protocol::CaughtUp{}}), 1);
        QTRY_VERIFY(m_link->quotesLive());
        QTRY_COMPARE(described(m_ws->calls(1)), wire);
        QCOMPARE(idsIn(out), goneOut);
        for (const protocol::SubmitOrder& order : ordersIn(m_ws->calls(1)))
            QCOMPARE(order.closing, std::optional<bool>(true));
        QStringList after = statusesIn(*events);
        after.removeAll(QStringLiteral("status 19 Filled 1 0 4321.25"));
        after.removeAll(QStringLiteral("price 9999 1 1"));
        QCOMPARE(after, raised);
        if (!raised.isEmpty()) {
            QCOMPARE(m_link->orderReason(21),
                     QStringLiteral("not sent: the workstation no longer places exits with the "
                                    "entry"));
            QVERIFY(m_link->statusText().contains(u"held and never sent (raised Inactive): "
                                                  u"order 21"));
        }
        QVERIFY(!m_link->statusText().contains(u"held until"));
        // Nothing went out on the stalled connection.
        QCOMPARE(ordersIn(m_ws->calls(0)).size(), 1);
    }

    // A catch-up that ends while the new connection's heartbeats are still
    // unanswered does not send them: they wait for the answer.
    void heldOrdersWaitForAnAnswerAfterTheCatchUp() {
        remakeVirtualLink();
        QSignalSpy out(m_link.get(), &WorkstationLink::orderGoesOut);
        m_link->subscribeQuotes(1, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        QVERIFY(openLink({kEcho, kClosing}));
        QVERIFY(stallByHoldingAnswers());
        sellStop(*m_link, 20, true);
        m_ws->hangUp();
        QTRY_VERIFY(m_link->statusText().startsWith(u"reconnecting in 0.5 s"));
        m_steady->advance(500);
        QTRY_COMPARE(m_ws->connectionCount(), 2);
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        m_ws->send(
            encoded({connectedWith(QStringList{kEcho, kClosing}, true), protocol::NextValidId{21}}),
            1);
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("catching up"));
        // The new connection's heartbeats go unanswered too: stalled again.
        QVERIFY(stallByHoldingAnswers());
        m_ws->send(protocol::Event(protocol::CaughtUp{}), 1);
        QTRY_COMPARE(described(m_ws->calls(1)),
                     (QStringList{"openConnection 2", "subscribeQuotes 1 ES"}));
        QCOMPARE(m_link->shortState().text, QStringLiteral("stalled"));
        QCOMPARE(out.count(), 0);

        m_ws->holdBackEchoes(false);
        QTRY_COMPARE(out.count(), 1);
        // Written when orderGoesOut is raised; the fake reads it a moment later.
        QTRY_COMPARE(described(m_ws->calls(1)),
                     (QStringList{"openConnection 2", "subscribeQuotes 1 ES", "submitOrder 20"}));
        QTRY_VERIFY(m_link->quotesLive());
    }

    // Held orders that can never go out (the session taken over) are raised
    // Inactive with the reason, and never sent.
    void heldOrdersRaisedWhenTakenOver() {
        remakeVirtualLink();
        QStringList* events = recordEvents(*m_link);
        QVERIFY(openLink({kEcho, kClosing}));
        QVERIFY(stallByHoldingAnswers());
        sellStop(*m_link, 40, true);
        events->clear();
        m_ws->send(protocol::Event(protocol::Error{-1, 104, "session taken over"}));
        QTRY_COMPARE(m_link->shortState().text, QStringLiteral("taken over"));
        QCOMPARE(statusesIn(*events), QStringList{"status 40 Inactive 0 1 0"});
        QVERIFY2(m_link->orderReason(40).contains(u"another program took this link's session over"),
                 qPrintable(m_link->orderReason(40)));
        QVERIFY(m_link->statusText().contains(u"held and never sent (raised Inactive): order 40"));
        QCOMPARE(m_link->orderFate(true), OrderFate::Refused);
        QTRY_VERIFY(m_ws->closed());
        QVERIFY(ordersIn(m_ws->calls()).isEmpty());
    }

    // Without the echo, a stall refuses closing orders like any other.
    void closingOrdersRefusedInAStallWithoutTheEcho() {
        remakeVirtualLink();
        QVERIFY(openLink({kClosing, kExits, kPositions}));
        m_steady->advance(2000);
        QCOMPARE(m_link->shortState().text, QStringLiteral("stalled"));
        QVERIFY2(m_link->statusText().startsWith(
                     u"stalled: nothing from the workstation for 2 s or more; orders are "
                     u"refused"),
                 qPrintable(m_link->statusText()));
        QCOMPARE(m_link->orderFate(true), OrderFate::Refused);
        sellStop(*m_link, 5, true);
        QCOMPARE(m_link->orderReason(5), QStringLiteral("not sent: the link is stalled"));
        m_ws->send(tick(1, 1));
        QTRY_VERIFY(m_link->canSubmitOrder());
        QVERIFY(ordersIn(m_ws->calls()).isEmpty());
    }

    // ------------------------------------------------------------ runs

    // Every protocol 2 opening names the link's run; from the second on, the
    // mark of the last catch-up it raised.
    void runAndSince() {
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol2);
        m_ws->setMark(7);
        m_link->openConnection(QString(), 7496);
        QTRY_VERIFY(m_link->quotesLive());
        const auto first = openingOf(*m_ws, 0);
        QVERIFY(first && first->run);
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{16,64}$"))
                     .match(*first->run)
                     .hasMatch(),
                 qPrintable(*first->run));
        QVERIFY(first->run != first->session);
        QCOMPARE(first->since, std::optional<qint64>());
        QVERIFY(!m_link->detailsText().contains(*first->run));

        const auto reconnect = [this] {
            const int connections = m_ws->connectionCount();
            m_ws->hangUp(m_ws->last());
            return QTest::qWaitFor(
                [&] { return m_ws->connectionCount() > connections && m_link->quotesLive(); },
                5000);
        };
        QVERIFY(reconnect());
        QCOMPARE(openingOf(*m_ws, 1)->run, first->run);
        QCOMPARE(openingOf(*m_ws, 1)->session, first->session);
        QCOMPARE(openingOf(*m_ws, 1)->since, std::optional<qint64>(7));
        // A caughtUp without a mark leaves the last one.
        m_ws->setMark(std::nullopt);
        QVERIFY(reconnect());
        m_ws->setMark(12);
        QVERIFY(reconnect());
        QCOMPARE(openingOf(*m_ws, 2)->since, std::optional<qint64>(7));
        QVERIFY(reconnect());
        QCOMPARE(openingOf(*m_ws, 3)->since, std::optional<qint64>(7));
        QCOMPARE(openingOf(*m_ws, 4)->since, std::optional<qint64>(12));

        // Another link is another run.
        WorkstationLink other(options(calmTimings()));
        other.openConnection(QString(), 7496);
        QTRY_VERIFY(other.quotesLive());
        QVERIFY(openingOf(*m_ws, m_ws->last())->run != first->run);
        QCOMPARE(openingOf(*m_ws, m_ws->last())->since, std::optional<qint64>());
    }

    // A mark is kept only once its catch-up was raised: a caughtUp that waits
    // behind a slot until its connection has gone keeps none.
    void markKeptOnlyAfterItsCatchUpWasRaised() {
        LinkTimings t = calmTimings();
        t.firstPauseMs = 60000;
        remakeLink(t);
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines().size(), 1);
        m_ws->send(opened({}, false, {}, 3));
        QTRY_VERIFY(m_link->quotesLive());
        m_ws->hangUp();
        QTRY_VERIFY(!m_link->canSubmitOrder());
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines(1).size(), 1);
        QCOMPARE(openingOf(*m_ws, 1)->since, std::optional<qint64>(3));

        bool lost = false;
        connect(m_link.get(), &WorkstationLink::onOrderStatus, this, [&](qint32 id) {
            if (id != 5)
                return;
            m_ws->hangUp(1); // the caughtUp after this status is already on its way
            lost = QTest::qWaitFor([&] { return !m_link->canSubmitOrder(); }, 5000);
        });
        m_ws->send(opened({}, true, {status(5, "Filled", 1, 0, 4321.25f)}, 9), 1);
        QTRY_VERIFY(lost);
        QTRY_VERIFY(m_link->statusText().startsWith(u"reconnecting"));
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines(2).size(), 1);
        QCOMPARE(openingOf(*m_ws, 2)->since, std::optional<qint64>(3));
    }

    // After the run's first catch-up, the session's working orders this run
    // did not write are named once; their statuses are raised all the same.
    void earlierRunOrdersNamedOnce_data() {
        QTest::addColumn<bool>("dropFirst");
        QTest::addColumn<QList<protocol::OrderStatus>>("catchUp");
        QTest::addColumn<QList<qint32>>("earlier");
        using Statuses = QList<protocol::OrderStatus>;
        const Statuses mixed{status(3, "Submitted", 0, 1), status(4, "Filled", 1, 0, 4321.25f),
                             status(5, "Submitted", 0, 1), status(6, "Cancelled", 0, 1)};
        QTest::newRow("working ones named") << false << mixed << QList<qint32>{3, 5};
        QTest::newRow("the first catch-up finished counts") << true << mixed << QList<qint32>{3, 5};
        QTest::newRow("none working: nothing named")
            << false << Statuses{status(4, "Filled", 1, 0, 4321.25f)} << QList<qint32>{};
    }

    void earlierRunOrdersNamedOnce() {
        using Statuses = QList<protocol::OrderStatus>;
        QFETCH(bool, dropFirst);
        QFETCH(Statuses, catchUp);
        QFETCH(QList<qint32>, earlier);
        QStringList* events = recordEvents(*m_link);
        QSignalSpy named(m_link.get(), &WorkstationLink::earlierRunOrders);
        m_link->openConnection(QString(), 7496);
        QTRY_COMPARE(m_ws->lines().size(), 1);
        if (dropFirst) {
            // Dropped in the middle of its catch-up: not the run's first catch-up yet.
            m_ws->send(encoded(
                {connectedWith({}, true), protocol::NextValidId{9}, status(3, "Submitted", 0, 1)}));
            QTRY_COMPARE(statusesIn(*events).size(), 1);
            m_ws->hangUp();
            QTRY_COMPARE(m_ws->connectionCount(), 2);
            QTRY_COMPARE(m_ws->lines(1).size(), 1);
            QCOMPARE(named.count(), 0);
        }
        const int c = m_ws->last();
        // An order of this run, written and answered during the catch-up, is not named.
        m_ws->send(encoded({connectedWith({}, true), protocol::NextValidId{9}}), c);
        QTRY_VERIFY(m_link->canSubmitOrder());
        buy(*m_link, 9);
        QTRY_COMPARE(ordersIn(m_ws->calls(c)).size(), 1);
        events->clear();
        QByteArray rest;
        for (const protocol::OrderStatus& s : catchUp)
            rest += protocol::encode(protocol::Event(s));
        m_ws->send(rest + encoded({status(9, "Submitted", 0, 1), protocol::CaughtUp{}}), c);
        QTRY_VERIFY(m_link->quotesLive());
        QCOMPARE(statusesIn(*events).size(), catchUp.size() + 1);
        if (earlier.isEmpty()) {
            QCOMPARE(named.count(), 0);
            QVERIFY(!m_link->statusText().contains(u"earlier runs"));
        } else {
            QCOMPARE(named.count(), 1);
            QCOMPARE(named.first().first().value<QList<qint32>>(), earlier);
            QVERIFY2(m_link->statusText().contains(
                         u"working orders of earlier runs, left to the workstation: order 3, 5"),
                     qPrintable(m_link->statusText()));
        }
        // Once per run: a later catch-up names nothing again.
        m_ws->hangUp(c);
        QVERIFY(openLink({}, catchUp, true));
        QCOMPARE(named.count(), earlier.isEmpty() ? 0 : 1);
    }

    // ------------------------------------------------------------ reasons

    // The reason a status carries is the order's reason, also when it comes
    // in a catch-up after the link was away; an empty one takes nothing away.
    void reasonsFromStatuses() {
        QVERIFY(openLink({kClosing}));
        for (qint32 id : {50, 51, 52, 53})
            sellStop(*m_link, id, true);
        QTRY_COMPARE(ordersIn(m_ws->calls()).size(), 4);
        m_ws->send(
            encoded({protocol::Error{50, 203, "no long position in ES 200209 to reduce"},
                     status(50, "Rejected", 0, 1, 0,
                            QStringLiteral("no long position in ES 200209 to reduce")),
                     status(51, "Cancelled", 0, 1, 0, QStringLiteral("order 60 of group 1 filled")),
                     protocol::Error{52, 204, "the position is flat"},
                     status(52, "Cancelled", 0, 1, 0, QString()), status(53, "Submitted", 0, 1)}));
        QTRY_COMPARE(m_link->orderReason(52), QStringLiteral("the position is flat"));
        QCOMPARE(m_link->orderReason(50),
                 QStringLiteral("no long position in ES 200209 to reduce"));
        QCOMPARE(m_link->orderReason(51), QStringLiteral("order 60 of group 1 filled"));
        QCOMPARE(m_link->orderReason(53), QString());

        // Cancelled while the link was away: the catch-up brings the reason.
        m_ws->hangUp();
        QTRY_VERIFY(!m_link->canSubmitOrder());
        QVERIFY(openLink({kClosing},
                         {status(53, "Cancelled", 0, 1, 0, QStringLiteral("the position is flat"))},
                         true));
        QCOMPARE(m_link->orderReason(53), QStringLiteral("the position is flat"));
        QCOMPARE(m_link->orderReason(51), QStringLiteral("order 60 of group 1 filled"));
    }

    // ------------------------------------------------------------ reports that cannot be right

    void unknownStatusNotRaised() {
        QStringList* events = recordEvents(*m_link);
        QVERIFY(openLink({}));
        buy(*m_link, 60);
        QTRY_COMPARE(ordersIn(m_ws->calls()).size(), 1);
        events->clear();
        m_ws->send(encoded({status(60, "PendingCancel", 0, 1), status(60, "Inactive", 0, 1)}) +
                   tick(1, 2));
        QTRY_COMPARE(events->size(), 2);
        QCOMPARE(*events, (QStringList{"status 60 Inactive 0 1 0", "price 1 1 2"}));
        QVERIFY2(m_link->detailsText().contains(
                     u"status \"PendingCancel\" for order 60 ignored: not a status the link knows"),
                 qPrintable(m_link->detailsText()));
    }

    void ticksThatCannotBeRight_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("raised");
        const auto price = [](float p) {
            return protocol::encode(protocol::Event(protocol::PriceTick{2, 1, p}));
        };
        const auto size = [](qint32 s) {
            return protocol::encode(protocol::Event(protocol::SizeTick{2, 0, s}));
        };
        QTest::newRow("a price") << price(4323.25f) << true;
        QTest::newRow("the smallest step") << price(0.01f) << true;
        QTest::newRow("2^22") << price(4194304.0f) << true;
        QTest::newRow("above 2^22") << price(4194304.5f) << false;
        QTest::newRow("far above") << price(1e30f) << false;
        QTest::newRow("zero") << price(0) << false;
        QTest::newRow("below zero") << price(-1.25f) << false;
        QTest::newRow("a size") << size(12) << true;
        QTest::newRow("size zero") << size(0) << true;
        QTest::newRow("size below zero") << size(-1) << false;
        QTest::newRow("a ticker nobody subscribed")
            << protocol::encode(protocol::Event(protocol::PriceTick{99, 4, 17.5f})) << true;
    }

    void ticksThatCannotBeRight() {
        QFETCH(QByteArray, line);
        QFETCH(bool, raised);
        QStringList* events = recordEvents(*m_link);
        m_link->subscribeQuotes(2, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        QVERIFY(openLink({}));
        events->clear();
        m_ws->send(line + tick(1, 1.5f));
        QTRY_VERIFY(events->contains(u"price 1 1 1.5"));
        QCOMPARE(events->size(), raised ? 2 : 1);
        QCOMPARE(m_link->detailsText().contains(u"tick dropped, it cannot be right"), !raised);
        QCOMPARE(m_link->shortState().text, QStringLiteral("connected"));
    }

    // ------------------------------------------------------------ positions

    // reqPositions is remembered like a subscription and sent after every
    // caughtUp of a connection that offers positions, never to one that does
    // not; position and positionEnd reach the program.
    void positionsRemembered() {
        QSignalSpy positions(m_link.get(), &WorkstationLink::onPosition);
        QSignalSpy ends(m_link.get(), &WorkstationLink::onPositionEnd);
        m_link->subscribeQuotes(1, "ES", "FUT", "200209", 0, "", "GLOBEX", "");
        m_link->reqPositions(); // before any connection
        QVERIFY(openLink({kPositions}));
        QTRY_COMPARE(described(m_ws->calls()),
                     (QStringList{"openConnection 2", "subscribeQuotes 1 ES", "reqPositions"}));
        m_ws->send(encoded({protocol::Position{"ES", "FUT", "200209", "GLOBEX", -2, 4321.125, 2},
                            protocol::PositionEnd{},
                            protocol::Position{"ES", "FUT", "200209", "GLOBEX", 0, 0, 0}}));
        QTRY_COMPARE(positions.count(), 2);
        QCOMPARE(ends.count(), 1);
        QCOMPARE(
            positions.at(0),
            (QList<QVariant>{QStringLiteral("ES"), QStringLiteral("FUT"), QStringLiteral("200209"),
                             QStringLiteral("GLOBEX"), qint32(-2), 4321.125, qint32(2)}));
        QCOMPARE(positions.at(1).at(4).value<qint32>(), 0);

        m_ws->hangUp();
        QTRY_VERIFY(!m_link->canSubmitOrder());
        QVERIFY(openLink({kPositions}, {}, true));
        QTRY_COMPARE(described(m_ws->calls(1)),
                     (QStringList{"openConnection 2", "subscribeQuotes 1 ES", "reqPositions"}));

        // A workstation that does not offer them is never asked.
        m_ws->hangUp(1);
        QTRY_VERIFY(!m_link->canSubmitOrder());
        QVERIFY(openLink({}, {}, true));
        m_link->reqPositions();
        m_link->unsubscribeQuotes(1);
        QTRY_COMPARE(
            described(m_ws->calls(2)),
            (QStringList{"openConnection 2", "subscribeQuotes 1 ES", "unsubscribeQuotes 1"}));
    }

    void positionsAskedAtOnceWhenOffered() {
        QVERIFY(openLink({kPositions}));
        m_link->reqPositions();
        QTRY_COMPARE(described(m_ws->calls()), (QStringList{"openConnection 2", "reqPositions"}));
    }
};

REGISTER_TEST(TestLinkFeatures)
#include "tst_link_features.moc"
