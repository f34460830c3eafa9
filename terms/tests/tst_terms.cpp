/*
 * Pins the status texts, error numbers and wire constants to literal values, so that changing one
 * of them in the terms headers fails here. The status and code tests are data driven: Qt Test runs
 * such a slot once per row its _data partner adds, and QFETCH reads the columns by name. One table
 * takes the statuses through both directions, another holds texts that must be turned away. The
 * address and contract constants are compared directly.
 */
#include "terms/error_codes.h"
#include "terms/order_status.h"
#include "terms/wire.h"

#include <QTest>

#include "testsupport/test_registry.h"

using terms::OrderStatus;

// Makes OrderStatus known to QMetaType, through which QTest stores and fetches the status column.
// The macro specialises a template of Qt's, so it stands outside any namespace.
Q_DECLARE_METATYPE(OrderStatus)

// The texts below are what the wire says; each status must read back from
// its own text and from no other.
class TermsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statuses_data() {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<OrderStatus>("status");
        QTest::addColumn<bool>("final");
        QTest::addColumn<bool>("gone");
        QTest::newRow("submitted") << "Submitted" << OrderStatus::Submitted << false << false;
        // The one row where the two flags differ: a filled order is finished, so final is true,
        // but it was not lost, so gone is false.
        QTest::newRow("filled") << "Filled" << OrderStatus::Filled << true << false;
        QTest::newRow("cancelled") << "Cancelled" << OrderStatus::Cancelled << true << true;
        QTest::newRow("rejected") << "Rejected" << OrderStatus::Rejected << true << true;
        QTest::newRow("inactive") << "Inactive" << OrderStatus::Inactive << true << true;
    }
    void statuses() {
        QFETCH(QString, wire);
        QFETCH(OrderStatus, status);
        QFETCH(bool, final);
        QFETCH(bool, gone);
        QCOMPARE(terms::statusName(status), wire);
        // The expected side is wrapped in an optional because QCOMPARE wants both sides of one
        // type.
        QCOMPARE(terms::parseOrderStatus(wire), std::optional<OrderStatus>(status));
        QCOMPARE(terms::isFinal(status), final);
        QCOMPARE(terms::isGone(status), gone);
        // The text overloads must give the same answers as the enum ones above, now by way of
        // parsing.
        QCOMPARE(terms::isFinal(wire), final);
        QCOMPARE(terms::isGone(wire), gone);
    }

    // Other workstations' words, other spellings and nothing at all name no
    // status, and are neither final nor gone.
    void textsThatNameNoStatus_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("lower case") << "filled";
        QTest::newRow("upper case") << "CANCELLED";
        QTest::newRow("American spelling") << "Canceled";
        // Parsing does not trim, so a single extra space is enough to name nothing.
        QTest::newRow("trailing space") << "Submitted ";
        QTest::newRow("part filled") << "PartiallyFilled";
        QTest::newRow("pending cancel") << "PendingCancel";
        QTest::newRow("pre-submitted") << "PreSubmitted";
    }
    void textsThatNameNoStatus() {
        QFETCH(QString, text);
        QCOMPARE(terms::parseOrderStatus(text), std::nullopt);
        QVERIFY(!terms::isFinal(text));
        QVERIFY(!terms::isGone(text));
    }

    // The codes the wire's table lists, by number.
    void errorCodes_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("wire");
        using namespace terms::error;
        // Each code is cast because QTestData takes the type of a value from its argument, and a
        // Code would not match the int column.
        QTest::newRow("protocol not spoken") << int(kWrongProtocol) << 100;
        QTest::newRow("call before open") << int(kNotOpen) << 101;
        QTest::newRow("open twice") << int(kAlreadyOpen) << 102;
        QTest::newRow("malformed session") << int(kBadSession) << 103;
        QTest::newRow("session taken over") << int(kTakenOver) << 104;
        QTest::newRow("never opened") << int(kOpenTimeout) << 105;
        QTest::newRow("not authorised") << int(kNotAuthorised) << 106;
        QTest::newRow("contract") << int(kIncompleteContract) << 200;
        QTest::newRow("order refused") << int(kOrderRefused) << 201;
        QTest::newRow("late") << int(kLateOrder) << 202;
        QTest::newRow("nothing to close") << int(kNoPositionToClose) << 203;
        QTest::newRow("closing cancelled") << int(kClosingCancelled) << 204;
        QTest::newRow("venue refused") << int(kVenueRefused) << 205;
        QTest::newRow("venue down") << int(kVenueDown) << 206;
        QTest::newRow("overfill") << int(kOverfill) << 207;
        // Shares 205 with the venue refused row, since kMarketClosed is an alias; giving it a
        // number of its own would fail here.
        QTest::newRow("market closed, the paper venue's refusal") << int(kMarketClosed) << 205;
        QTest::newRow("unknown ticker") << int(kUnknownTicker) << 300;
        QTest::newRow("bad line") << int(kBadLine) << 301;
        QTest::newRow("line too long") << int(kLineTooLong) << 302;
        QTest::newRow("line unfinished") << int(kLineUnfinished) << 303;
        QTest::newRow("limit") << int(kLimitReached) << 400;
        QTest::newRow("account") << int(kAccountFailed) << 500;
    }
    void errorCodes() {
        QFETCH(int, code);
        QFETCH(int, wire);
        QCOMPARE(code, wire);
    }

    void addressAndContracts() {
        QCOMPARE(terms::kDefaultPort, quint16(7496));
        QCOMPARE(terms::kProtocol1, 1);
        QCOMPARE(terms::kProtocol2, 2);
        QCOMPARE(QString(terms::kFuture), QStringLiteral("FUT"));
        QCOMPARE(QString(terms::kStock), QStringLiteral("STK"));
        QCOMPARE(QString(terms::kFuturesExchange), QStringLiteral("GLOBEX"));
        QCOMPARE(QString(terms::kStockExchange), QStringLiteral("INSTINET"));
    }
};

// Runs during static initialisation, before main, and adds the class to the list the shared main
// walks; the class name is also what -class is matched against.
REGISTER_TEST(TermsTest)
#include "tst_terms.moc"
