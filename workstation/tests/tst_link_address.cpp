/*
 * Checks, row by row, how address text and a separate host and port pair become either a usable
 * address or one exact sentence of refusal. Each test is a pair of slots that Qt Test joins by
 * name: the one ending in _data fills a table, and its partner runs once per row, fetching the
 * columns by the names given there. An empty expected host marks a refusal in both tables, so one
 * check body serves both outcomes. The sentences are compared in full, so rewording one in the
 * parser means changing its rows here.
 */
#include "testsupport/test_registry.h"
#include "workstation/link/link_address.h"

#include <QTest>

using workstation::parseAddress;
using workstation::portProblem;
using workstation::programAddress;

// How WORKSTATION_ADDRESS and the program's port are read: what connects
// where, and the sentence that says why something connects nowhere.
class TestLinkAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Refused rows put 0 in the port column only to fill it, since the check returns before
    // comparing ports.
    void addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("problem");
        // Starts with the colon because each row puts the offending value in front: "0 is not a
        // port" + range gives the whole sentence.
        const QString range = QStringLiteral(": a port is a number from 1 to 65535");
        const QString write = QStringLiteral("write host:port, as 127.0.0.1:7496 or [::1]:7496");

        QTest::newRow("IPv4") << "127.0.0.1:7496"
                              << "127.0.0.1" << 7496 << "";
        QTest::newRow("host name") << "Workstation-1.local:7497"
                                   << "Workstation-1.local" << 7497 << "";
        QTest::newRow("lowest port") << "localhost:1"
                                     << "localhost" << 1 << "";
        QTest::newRow("highest port") << "localhost:65535"
                                      << "localhost" << 65535 << "";
        // Whitespace around the whole text is dropped, the trailing newline included. Whitespace
        // further in is kept and refused, as the rows for a space before the port and in the host
        // show.
        QTest::newRow("spaces around") << "  127.0.0.1:7496\n"
                                       << "127.0.0.1" << 7496 << "";
        // The brackets only separate the address from the port; the host that comes out is ::1
        // without them.
        QTest::newRow("IPv6 loopback") << "[::1]:7496"
                                       << "::1" << 7496 << "";
        QTest::newRow("IPv6 full") << "[2001:db8::5]:7496"
                                   << "2001:db8::5" << 7496 << "";
        QTest::newRow("IPv4-mapped IPv6") << "[::ffff:127.0.0.1]:7496"
                                          << "::ffff:127.0.0.1" << 7496 << "";

        QTest::newRow("empty") << ""
                               << "" << 0 << ("the address is empty: " + write);
        QTest::newRow("only spaces") << "   "
                                     << "" << 0 << ("the address is empty: " + write);
        QTest::newRow("no port") << "127.0.0.1"
                                 << "" << 0 << ("no port in \"127.0.0.1\": " + write);
        QTest::newRow("empty port") << "127.0.0.1:"
                                    << "" << 0 << ("no port after the colon: " + write);
        QTest::newRow("empty host") << ":7496"
                                    << "" << 0 << ("no host before :7496: " + write);
        // A whole number outside 1 to 65535 appears bare in the sentence, minus sign included.
        // Text that isn't accepted as a number is put in quotes, as in the "abc" row.
        QTest::newRow("port beyond the range") << "127.0.0.1:99999"
                                               << "" << 0 << ("99999 is not a port" + range);
        QTest::newRow("port zero") << "127.0.0.1:0"
                                   << "" << 0 << ("0 is not a port" + range);
        QTest::newRow("negative port") << "127.0.0.1:-1"
                                       << "" << 0 << ("-1 is not a port" + range);
        // This value is above the largest unsigned 64-bit number, about 1.8e19, yet the sentence
        // must repeat all twenty digits. It can't be built from a converted integer.
        QTest::newRow("port past 64 bits")
            << "127.0.0.1:99999999999999999999"
            << "" << 0 << ("99999999999999999999 is not a port" + range);
        QTest::newRow("port text") << "127.0.0.1:abc"
                                   << "" << 0 << ("\"abc\" is not a port" + range);
        // A plus sign makes the port quoted text, although -1 above counts as a number out of
        // range.
        QTest::newRow("signed port") << "127.0.0.1:+7496"
                                     << "" << 0 << ("\"+7496\" is not a port" + range);
        QTest::newRow("space before the port") << "127.0.0.1: 7496"
                                               << "" << 0 << ("\" 7496\" is not a port" + range);
        QTest::newRow("fraction") << "127.0.0.1:74.96"
                                  << "" << 0 << ("\"74.96\" is not a port" + range);
        QTest::newRow("space in the host") << "my host:7496"
                                           << "" << 0 << "\"my host\" is not a host name";
        QTest::newRow("slash in the host") << "127.0.0.1/8:7496"
                                           << "" << 0 << "\"127.0.0.1/8\" is not a host name";
        // The text is ambiguous: ::1:7496 is itself a valid IPv6 address, and could also be meant
        // as ::1 with port 7496. It is refused rather than split at the last colon, which would
        // quietly choose one reading.
        QTest::newRow("IPv6 without brackets")
            << "::1:7496"
            << "" << 0
            << "\"::1:7496\" is an IPv6 address without brackets: write it as [address]:port, as "
               "[::1]:7496";
        QTest::newRow("bare IPv6, no port")
            << "2001:db8::5"
            << "" << 0
            << "\"2001:db8::5\" is an IPv6 address without brackets: write it as [address]:port, "
               "as [::1]:7496";
        QTest::newRow("brackets, no port") << "[::1]"
                                           << "" << 0 << ("no port after [::1]: " + write);
        QTest::newRow("brackets, empty port") << "[::1]:"
                                              << "" << 0 << ("no port after the colon: " + write);
        QTest::newRow("brackets not closed") << "[::1:7496"
                                             << "" << 0
                                             << ("\"[::1:7496\" opens a bracket it does not "
                                                 "close: " +
                                                 write);
        // The closing bracket must be followed by a colon, so a valid number straight after it is
        // still refused.
        QTest::newRow("text after the brackets")
            << "[::1]7496"
            << "" << 0 << ("\"7496\" after [::1] is not :port: " + write);
        // Brackets are for IPv6 alone: an IPv4 address or a name that is accepted without them is
        // refused inside them.
        QTest::newRow("IPv4 in brackets")
            << "[127.0.0.1]:7496"
            << "" << 0 << "\"127.0.0.1\" in brackets is not an IPv6 address";
        QTest::newRow("name in brackets")
            << "[localhost]:7496"
            << "" << 0 << "\"localhost\" in brackets is not an IPv6 address";
        QTest::newRow("empty brackets") << "[]:7496"
                                        << "" << 0 << "\"\" in brackets is not an IPv6 address";
        QTest::newRow("IPv6 with a zone")
            << "[fe80::1%eth0]:7496"
            << "" << 0 << "\"fe80::1%eth0\" in brackets is not an IPv6 address";
        // One past the highest port, showing that the range also holds after a bracketed host.
        QTest::newRow("IPv6 port beyond the range") << "[::1]:65536"
                                                    << "" << 0 << ("65536 is not a port" + range);
    }

    void addresses() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, problem);
        const workstation::ParsedAddress parsed = parseAddress(text);
        // The expected host, not the parser's result, picks the branch, so a row that is wrongly
        // accepted or wrongly refused fails instead of taking the other path.
        if (host.isEmpty()) {
            QVERIFY(!parsed.address);
            QCOMPARE(parsed.problem, problem);
            return;
        }
        // Must come before the lines that dereference the address: a failed check leaves the slot.
        // The parser's sentence is printed as the reason.
        QVERIFY2(parsed.address, qPrintable(parsed.problem));
        QCOMPARE(parsed.address->host, host);
        // QCOMPARE wants both sides of the same type, hence the cast to the column's int.
        QCOMPARE(int(parsed.address->port), port);
        QVERIFY(parsed.problem.isEmpty());
    }

    // The program's own port and host: "" is loopback; the port's sentence as above.
    void programsAddress_data() {
        QTest::addColumn<QString>("host");
        // 64 bits wide, so that 99999 and -7496 reach the check unchanged instead of being wrapped
        // into a valid port.
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("resolved"); // empty: refused
        QTest::addColumn<QString>("problem");
        // The qint64 casts are needed in each row, because Qt Test requires a value's type to
        // match its column exactly and a plain 7496 is an int.
        QTest::newRow("default") << "" << qint64(7496) << "127.0.0.1"
                                 << "";
        QTest::newRow("named") << "example.org" << qint64(7496) << "example.org"
                               << "";
        QTest::newRow("zero") << "" << qint64(0) << ""
                              << "0 is not a port: a port is a number from 1 to 65535";
        QTest::newRow("beyond") << "" << qint64(99999) << ""
                                << "99999 is not a port: a port is a number from 1 to 65535";
        QTest::newRow("negative") << "" << qint64(-7496) << ""
                                  << "-7496 is not a port: a port is a number from 1 to 65535";
    }

    void programsAddress() {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, resolved);
        QFETCH(QString, problem);
        const workstation::ParsedAddress parsed = programAddress(host, port);
        QCOMPARE(parsed.problem, problem);
        // The same sentence is expected from portProblem alone, and an empty one for a good port,
        // so the two functions can't drift apart.
        QCOMPARE(portProblem(port), problem);
        if (resolved.isEmpty()) {
            QVERIFY(!parsed.address);
            return;
        }
        // Guards the two dereferences below; the port is then widened to compare with the qint64
        // that was passed in.
        QVERIFY(parsed.address);
        QCOMPARE(parsed.address->host, resolved);
        QCOMPARE(qint64(parsed.address->port), port);
    }
};

// The .moc include below has to stay after the class: Q_OBJECT is used in a .cpp file, so the
// generated meta-object code needs the full definition in view.
REGISTER_TEST(TestLinkAddress)
#include "tst_link_address.moc"
