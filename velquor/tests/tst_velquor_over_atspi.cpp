#include "velquor_fixture.h"

#include "toolkit/announcer.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <memory>

#include "testsupport/test_registry.h"

using namespace velquor_testing;

// Opt-in: what Velquor's announcer tells, read over the real AT-SPI bus the
// way a screen reader reads it. It needs a session bus that can start the
// accessibility bus (at-spi2-core), a display (Xvfb) and Qt's bridge turned
// on; the ctest entry velquor_tests.VelquorOverAtspiTest.bus (configure with
// -DTOOLS_ATSPI_TESTS=ON) runs it so. Anywhere else it skips.
namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

// One event signal as dbus-monitor prints it.
struct Signal {
    QString sender;
    QString path;
    QString member;
    QString detail;
    int detail1 = 0;
};

// Reads the accessibility bus's event signals through dbus-monitor.
class Monitor {
public:
    explicit Monitor(const QString& address) {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { read(); });
        m_process.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--address"), address,
                         QStringLiteral("type='signal',interface='org.a11y.atspi.Event.Object'")});
    }
    ~Monitor() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() { return m_process.waitForStarted(); }
    const QList<Signal>& signals_() const { return m_signals; }

private:
    void read() {
        m_pending += QString::fromUtf8(m_process.readAllStandardOutput());
        qsizetype end = 0;
        while ((end = m_pending.indexOf(QLatin1Char('\n'))) >= 0) {
            take(m_pending.left(end).trimmed());
            m_pending.remove(0, end + 1);
        }
    }
    void take(const QString& line) {
        static const QRegularExpression head(
            QStringLiteral("^signal .*sender=(\\S+) .*path=([^;]+); .*member=(\\S+)"));
        if (const QRegularExpressionMatch match = head.match(line); match.hasMatch()) {
            m_signals << Signal{match.captured(1), match.captured(2), match.captured(3)};
            m_field = 0;
            return;
        }
        if (m_signals.isEmpty())
            return;
        Signal& last = m_signals.last();
        if (m_field == 0 && line.startsWith(QLatin1String("string \""))) {
            last.detail = line.mid(8).chopped(1);
            m_field = 1;
        } else if (m_field == 1 && line.startsWith(QLatin1String("int32 "))) {
            last.detail1 = line.mid(6).toInt();
            m_field = 2;
        }
    }

    QProcess m_process;
    QString m_pending;
    QList<Signal> m_signals;
    int m_field = 0;
};

} // namespace

class VelquorOverAtspiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (qgetenv("TOOLS_ATSPI_BUS") != "1")
            QSKIP("reads the real AT-SPI bus: configure with -DTOOLS_ATSPI_TESTS=ON and run "
                  "ctest -R VelquorOverAtspiTest.bus");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        m_address = reply.arguments().value(0).toString();
        QVERIFY(!m_address.isEmpty());
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("screen-reader")));
        QVERIFY2(m_bus->isConnected(), qPrintable(m_bus->lastError().message()));
        // What a screen reader listens for, registered as it registers them:
        // the bridge sends only the events someone listens for.
        for (const QString& event : {QStringLiteral("object:state-changed:showing"),
                                     QStringLiteral("object:property-change:accessible-name")}) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                kRegistry, QStringLiteral("/org/a11y/atspi/registry"), kRegistry,
                QStringLiteral("RegisterEvent"));
            call << event << QStringList() << QString();
            const QDBusMessage registered = m_bus->call(call);
            QVERIFY2(registered.type() == QDBusMessage::ReplyMessage,
                     qPrintable(registered.errorMessage()));
        }
    }
    void cleanupTestCase() {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader"));
    }

    // A fill and a refusal, as the screen reader gets them: a notification
    // showing, whose name read over the bus is the news.
    void fillsAndRefusalsHeardOverTheBus() {
        Monitor monitor(m_address);
        QVERIFY(monitor.started());
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        auto* announcer = f.find<toolkit::Announcer>("Announcer");
        QVERIFY(announcer);
        // The bridge hears of the listeners on its own time: until it does,
        // what is told goes nowhere. A widget of the test's shows until the
        // bridge sends that on; the announcer tells nothing before.
        QWidget probe(f.form.get());
        const QString probePath = pathOf(&probe);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QAccessibleEvent shown(&probe, QAccessible::ObjectShow);
                QAccessible::updateAccessibility(&shown);
                return QTest::qWaitFor(
                    [&] { return !signalsOf(monitor, probePath, "StateChanged").isEmpty(); }, 200);
            }(),
            15000);

        // Why the announcer does not raise an alert: the bridge sends nothing
        // for one. The bridge keeps the order of what it is told, so once a
        // marker told after the alert has come, so would have the alert.
        const QString path = pathOf(announcer);
        QAccessibleEvent alert(announcer, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
        QWidget marker(f.form.get());
        QAccessibleEvent markerShown(&marker, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&markerShown);
        QTRY_VERIFY_WITH_TIMEOUT(!signalsOf(monitor, pathOf(&marker), "StateChanged").isEmpty(),
                                 10000);
        for (const Signal& signal : monitor.signals_())
            QVERIFY2(signal.path != path, qPrintable(signal.member));

        f.choose("Option1");
        f.quote(99.75f, 100.25f);
        f.control.reasons.insert(3050, QStringLiteral("price out of range"));
        f.click("Command4");
        f.fill(3030, 100);
        f.fill(3050, 0, 0, QStringLiteral("Rejected"));
        const QString rejected =
            QStringLiteral("The workstation rejected order 3050 (SELL STP at 98.00): price out of "
                           "range. The position is NOT protected by this stop - place it manually "
                           "in the workstation.");
        QTRY_COMPARE(announcer->text(), rejected);

        // Each piece of news: the name changing, then the notification showing.
        QTRY_COMPARE_WITH_TIMEOUT(signalsOf(monitor, path, "StateChanged").size(), 2, 10000);
        QStringList told;
        for (const Signal& signal : monitor.signals_())
            if (signal.path == path)
                told << signal.member + QLatin1Char(' ') + signal.detail + QLatin1Char(' ') +
                            QString::number(signal.detail1);
        QCOMPARE(told, QStringList({QStringLiteral("PropertyChange accessible-name 0"),
                                    QStringLiteral("StateChanged showing 1"),
                                    QStringLiteral("PropertyChange accessible-name 0"),
                                    QStringLiteral("StateChanged showing 1")}));

        // Read back over the bus, as the screen reader reads the source of the event.
        const Signal& source = signalsOf(monitor, path, "StateChanged").last();
        QCOMPARE(readOverBus(source, QStringLiteral("GetRoleName")),
                 QStringLiteral("notification"));
        QCOMPARE(readOverBus(source, QStringLiteral("Name")), rejected);
    }

private:
    // The object path the bridge gives an object's accessible interface.
    static QString pathOf(QObject* object) {
        return QStringLiteral("/org/a11y/atspi/accessible/") +
               QString::number(
                   QAccessible::uniqueId(QAccessible::queryAccessibleInterface(object)));
    }

    // The event signals `member` from the object at `path`.
    static QList<Signal> signalsOf(const Monitor& monitor, const QString& path,
                                   const char* member) {
        QList<Signal> found;
        for (const Signal& signal : monitor.signals_())
            if (signal.path == path && signal.member == QLatin1String(member))
                found << signal;
        return found;
    }

    // The event source's name ("Name") or role name ("GetRoleName"), asked of
    // the program over the bus while its event loop runs to answer.
    QString readOverBus(const Signal& signal, const QString& what) {
        QDBusMessage call;
        if (what == QLatin1String("Name")) {
            call = QDBusMessage::createMethodCall(signal.sender, signal.path,
                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"));
            call << kAccessible << what;
        } else {
            call = QDBusMessage::createMethodCall(signal.sender, signal.path, kAccessible, what);
        }
        QDBusPendingCallWatcher watcher(m_bus->asyncCall(call));
        bool done = false;
        connect(&watcher, &QDBusPendingCallWatcher::finished, this, [&done] { done = true; });
        if (!QTest::qWaitFor([&done] { return done; }, 5000))
            return QStringLiteral("<no answer>");
        const QDBusMessage reply = watcher.reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("<error: %1>").arg(reply.errorMessage());
        const QVariant value = reply.arguments().value(0);
        return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant().toString()
                                                : value.toString();
    }

    QString m_address;
    std::unique_ptr<QDBusConnection> m_bus;
};

REGISTER_TEST(VelquorOverAtspiTest)
#include "tst_velquor_over_atspi.moc"
