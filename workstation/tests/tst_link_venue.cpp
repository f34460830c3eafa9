#include "link_test_calls.h"
#include "testsupport/test_registry.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"
#include "workstation/testing/fake/fake_workstation.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using orderdesk::PlatformControl;

using workstation::testing::FakeWorkstation;

using workstation::LinkLevel;
using workstation::LinkOptions;
using workstation::LinkStatusView;
using workstation::WorkstationLink;
using Venue = PlatformControl::Venue;
namespace protocol = workstation::protocol;

namespace {

void buy(WorkstationLink& link, qint32 orderId) {
    link.submitOrder(orderId, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT", 0, 0);
}

QByteArray venueEvent(bool up) {
    return up ? QByteArray(R"({"event":"venue","up":true})"
                           "\n")
              : QByteArray(R"({"event":"venue","up":false})"
                           "\n");
}

} // namespace

// Which venue the workstation sends orders to, as the link shows it: in
// every status, a change said once (remembered across runs beside the
// session), and the venue down stopping orders until it is back. The
// workstation is the fake, line by line.
class TestLinkVenue : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeWorkstation> m_ws;
    std::unique_ptr<QTemporaryDir> m_config;

    std::unique_ptr<WorkstationLink> makeLink() {
        LinkOptions o;
        o.client = QStringLiteral("velquor");
        o.configFolder = m_config->path();
        o.timings.firstPauseMs = 20;
        o.timings.maxPauseMs = 20;
        o.timings.stallMs = 60000;
        o.timings.silenceCloseMs = 120000;
        return std::make_unique<WorkstationLink>(o);
    }
    // A link opened against the fake naming this venue, caught up.
    std::unique_ptr<WorkstationLink> openWith(std::optional<QString> venue,
                                              std::optional<QString> name = std::nullopt) {
        m_ws->setVenue(std::move(venue), std::move(name));
        auto link = makeLink();
        link->openConnection(QString(), 7496);
        if (!QTest::qWaitFor([&] { return link->canSubmitOrder(); }, 5000))
            return nullptr;
        return link;
    }

private Q_SLOTS:
    void init() {
        m_ws = std::make_unique<FakeWorkstation>();
        QVERIFY(m_ws->listening());
        m_ws->setAnswers(FakeWorkstation::Answers::Protocol2);
        qputenv("WORKSTATION_ADDRESS", m_ws->address());
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
    }

    void cleanup() {
        m_ws.reset();
        m_config.reset();
        qunsetenv("WORKSTATION_ADDRESS");
    }

    // The venue in the short word, its colour and the whole status; the
    // view shows the word and reads it out.
    void statusShowsTheVenue_data() {
        QTest::addColumn<std::optional<QString>>("venue");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("word");
        QTest::addColumn<LinkLevel>("level");
        QTest::addColumn<QString>("status");
        QTest::newRow("not said") << std::optional<QString>() << std::optional<QString>()
                                  << "connected" << LinkLevel::Good
                                  << "connected; venue not known; workstation fake, protocol 2";
        QTest::newRow("paper") << std::optional<QString>("paper") << std::optional<QString>()
                               << "connected, paper" << LinkLevel::Good
                               << "connected; paper: orders go to the paper market, not to a "
                                  "real counterparty; workstation fake, protocol 2";
        QTest::newRow("live") << std::optional<QString>("live")
                              << std::optional<QString>("Northgate Clearing") << "connected, LIVE"
                              << LinkLevel::Live
                              << "connected; LIVE: orders go to Northgate Clearing, a real "
                                 "counterparty; workstation fake, protocol 2";
        QTest::newRow("live, unnamed")
            << std::optional<QString>("live") << std::optional<QString>() << "connected, LIVE"
            << LinkLevel::Live
            << "connected; LIVE: orders go to a counterparty the workstation did not name, a real "
               "counterparty; workstation fake, protocol 2";
        QTest::newRow("a venue the link does not know")
            << std::optional<QString>("moon") << std::optional<QString>() << "connected"
            << LinkLevel::Good << "connected; venue not known; workstation fake, protocol 2";
    }

    void statusShowsTheVenue() {
        QFETCH(std::optional<QString>, venue);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, word);
        QFETCH(LinkLevel, level);
        QFETCH(QString, status);
        auto link = openWith(venue, name);
        QVERIFY(link);
        LinkStatusView view(*link);
        QCOMPARE(link->shortState().text, word);
        QCOMPARE(link->shortState().level, level);
        QCOMPARE(link->statusText(), status);
        QCOMPARE(view.text(), word);
        QVERIFY(view.accessibleName().contains(view.text()));
        QCOMPARE(link->venue(), venue == u"paper"  ? Venue::Paper
                                : venue == u"live" ? Venue::Live
                                                   : Venue::Unknown);
        // Away, the word says nothing of the venue.
        m_ws->hangUp();
        QTRY_COMPARE(link->shortState().text, QStringLiteral("reconnecting"));
    }

    // Live after paper (or the other way) is said once, against the venue
    // the link last saw at the address, in this run or an earlier one; a
    // workstation that does not say changes nothing.
    void aChangeIsSaidOnceAcrossRuns() {
        {
            auto link = openWith(QStringLiteral("paper"));
            QVERIFY(link);
            QSignalSpy changed(link.get(), &PlatformControl::venueChanged);
            m_ws->hangUp();
            QTRY_COMPARE(m_ws->connectionCount(), 2);
            QTRY_VERIFY(link->canSubmitOrder());
            QCOMPARE(changed.count(), 0); // the first venue seen is no change
        }
        {
            // An older workstation in between says nothing and forgets nothing.
            auto link = openWith(std::nullopt);
            QVERIFY(link);
            QVERIFY(!link->statusText().contains(u"changed"));
        }
        auto link = makeLink();
        QSignalSpy changed(link.get(), &PlatformControl::venueChanged);
        m_ws->setVenue(QStringLiteral("live"), QStringLiteral("Northgate Clearing"));
        link->openConnection(QString(), 7496);
        QTRY_VERIFY(link->canSubmitOrder());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<Venue>(), Venue::Paper);
        QCOMPARE(changed.at(0).at(1).value<Venue>(), Venue::Live);
        QVERIFY2(link->statusText().contains(u"the venue changed: LIVE now, paper before"),
                 qPrintable(link->statusText()));
        QCOMPARE(link->venueName(), QStringLiteral("Northgate Clearing"));

        // The same venue again on the next connection: nothing more.
        const int before = m_ws->connectionCount();
        m_ws->hangUp(m_ws->last());
        QTRY_COMPARE(m_ws->connectionCount(), before + 1);
        QTRY_VERIFY(link->canSubmitOrder());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!link->statusText().contains(u"changed"));
        link.reset();

        // A later run back on paper hears of it.
        auto paper = makeLink();
        QSignalSpy back(paper.get(), &PlatformControl::venueChanged);
        m_ws->setVenue(QStringLiteral("paper"));
        paper->openConnection(QString(), 7496);
        QTRY_VERIFY(paper->canSubmitOrder());
        QCOMPARE(back.count(), 1);
        QCOMPARE(back.at(0).at(0).value<Venue>(), Venue::Live);
        QCOMPARE(back.at(0).at(1).value<Venue>(), Venue::Paper);
        QVERIFY(paper->statusText().contains(u"the venue changed: paper now, LIVE before"));
    }

    // The venue down: orders refused (and said why) until it is back; the
    // status says it. Error 206 means the same when it comes first.
    void venueDownRefusesOrders_data() {
        QTest::addColumn<QByteArray>("down");
        QTest::newRow("venue event") << venueEvent(false);
        QTest::newRow("error 206") << protocol::encode(
            protocol::Event(protocol::Error{4, 206, QStringLiteral("the venue is down")}));
    }

    void venueDownRefusesOrders() {
        QFETCH(QByteArray, down);
        auto link = openWith(QStringLiteral("live"), QStringLiteral("Northgate Clearing"));
        QVERIFY(link);
        QSignalSpy up(link.get(), &PlatformControl::venueUpChanged);
        LinkStatusView view(*link);
        m_ws->send(down);
        QTRY_VERIFY(!link->venueUp());
        QVERIFY(!link->canSubmitOrder());
        QCOMPARE(link->orderFate(false), PlatformControl::OrderFate::Refused);
        QCOMPARE(link->shortState().text, QStringLiteral("venue down, LIVE"));
        QCOMPARE(link->shortState().level, LinkLevel::Bad);
        QCOMPARE(view.text(), QStringLiteral("venue down, LIVE"));
        QVERIFY2(link->statusText().startsWith(
                     u"venue down: Northgate Clearing is not taking orders; the workstation "
                     u"refuses them until it is back"),
                 qPrintable(link->statusText()));
        buy(*link, 5);
        QCOMPARE(link->orderReason(5), QStringLiteral("not sent: the venue is down; the "
                                                      "workstation refuses orders until it is "
                                                      "back"));
        QCOMPARE(up.count(), 1);

        m_ws->send(venueEvent(true));
        QTRY_VERIFY(link->canSubmitOrder());
        QCOMPARE(link->shortState().text, QStringLiteral("connected, LIVE"));
        QCOMPARE(up.count(), 2);
        buy(*link, 6);
        QTRY_COMPARE(linktest::ordersIn(m_ws->calls()).size(), 1);
        QCOMPARE(linktest::ordersIn(m_ws->calls()).at(0).orderId, 6);
    }

    // A closing order the venue filled beyond its position: raised for the
    // window to say; an error without an order id is not.
    void overfillRaised() {
        auto link = openWith(QStringLiteral("live"), QStringLiteral("Northgate Clearing"));
        QVERIFY(link);
        QSignalSpy warned(link.get(), &PlatformControl::orderWarning);
        m_ws->send(protocol::Event(protocol::Error{-1, 207, QStringLiteral("no order")}));
        m_ws->send(protocol::Event(protocol::Error{40, 207, QStringLiteral("filled 3 of 2")}));
        QTRY_COMPARE(warned.count(), 1);
        QCOMPARE(warned.at(0).at(0).toInt(), 40);
        QCOMPARE(warned.at(0).at(1).toInt(), 207);
        QCOMPARE(warned.at(0).at(2).toString(), QStringLiteral("filled 3 of 2"));
        QVERIFY(link->canSubmitOrder());
    }
};

REGISTER_TEST(TestLinkVenue)
#include "tst_link_venue.moc"
