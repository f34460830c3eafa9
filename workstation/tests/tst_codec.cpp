/*
 * Checks the line codec in both directions: messages become exact bytes, lines become messages or
 * one exact error text, and LineBuffer cuts a byte stream into lines. A table test is a pair, in
 * which the _data slot fills rows and the slot of the same name runs once for each. Accepted lines
 * are judged by encoding the decoded message again, so the canonical form is the measure of
 * equality. Refused lines pin both the wording of the errors and which error wins when several
 * apply, so a change to either in the codec fails a row here.
 */
#include "testsupport/test_registry.h"
#include "toolkit/numbers/shortest_float.h"
#include "workstation/protocol/protocol_codec.h"

#include <QTest>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace workstation::protocol;

// QTest carries column values as QVariant, so both message variants need a metatype before
// addColumn and QFETCH can use them. The macro has to stand at global scope, outside any
// namespace.
Q_DECLARE_METATYPE(workstation::protocol::Call)
Q_DECLARE_METATYPE(workstation::protocol::Event)

namespace {

// Makes names longer than the 40 characters that an error text quotes before it cuts them.
QByteArray longText(qsizetype n) {
    return QByteArray(n, 'x');
}

// Compares the representation, not the value: with == a lost sign on -0 would pass, since -0
// equals 0.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// The slots share no members, so each can run alone and in any order. A table's slot must be named
// after its test with _data added, and each QFETCH must use the column's exact name and type, or
// QTest fails at run time.
class TestCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The newline of each expected line stands in an ordinary literal of its own, because inside a
    // raw string \n would be two characters, a backslash and an n.
    void callLines_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("line");

        // Members left at their defaults, such as the session and the client, write no key at all,
        // so this line ends after the protocol.
        QTest::newRow("openConnection")
            << Call(OpenConnection{QString(), 7496, 1})
            << QByteArray(R"({"call":"openConnection","host":"","port":7496,"protocol":1})"
                          "\n");
        QTest::newRow("postConnectRequest") << Call(PostConnectRequest{})
                                            << QByteArray(R"({"call":"postConnectRequest"})"
                                                          "\n");
        QTest::newRow("subscribeQuotes")
            << Call(SubscribeQuotes{2, "ES", "FUT", "200209", 0, "", "GLOBEX", ""})
            << QByteArray(
                   R"({"call":"subscribeQuotes","tickerId":2,"symbol":"ES","secType":"FUT",)"
                   R"("expiry":"200209","strike":0,"right":"","exchange":"GLOBEX","currency":""})"
                   "\n");
        QTest::newRow("unsubscribeQuotes")
            << Call(UnsubscribeQuotes{-7})
            << QByteArray(R"({"call":"unsubscribeQuotes","tickerId":-7})"
                          "\n");
        QTest::newRow("submitOrder market")
            << Call(SubmitOrder{3030, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT",
                                0, 0})
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3030,"action":"BUY","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"MKT","price":0,"auxPrice":0})"
                   "\n");
        // The price is the float nearest to 4323.3, yet the line must show those five digits and
        // not the longer expansion of the stored value.
        QTest::newRow("submitOrder limit and stop prices")
            << Call(SubmitOrder{3040, "SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT",
                                4323.3f, 101.25f})
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3040,"action":"SELL","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"LMT","price":4323.3,)"
                   R"("auxPrice":101.25})"
                   "\n");
        // Without a number the value key is still written, unlike the optional members of other
        // calls, which disappear when unset.
        QTest::newRow("orderGroup empty") << Call(OrderGroup{std::nullopt})
                                          << QByteArray(R"({"call":"orderGroup","value":""})"
                                                        "\n");
        // A number goes out bare, without quotes; the quoted form is refused in badLines.
        QTest::newRow("orderGroup number") << Call(OrderGroup{1})
                                           << QByteArray(R"({"call":"orderGroup","value":1})"
                                                         "\n");
        // The lowest 32-bit value must survive both ways; a reader that parsed the digits first
        // and negated them afterwards in 32 bits would overflow on it.
        QTest::newRow("orderGroup extremes")
            << Call(OrderGroup{std::numeric_limits<qint32>::min()})
            << QByteArray(R"({"call":"orderGroup","value":-2147483648})"
                          "\n");
        // The two texts that were absent in the protocol 1 row now follow the protocol, in member
        // order.
        QTest::newRow("openConnection, protocol 2")
            << Call(OpenConnection{QString(), 7496, 2, QStringLiteral("Ab-_09abcdefghij"),
                                   QStringLiteral("velquor")})
            << QByteArray(R"({"call":"openConnection","host":"","port":7496,"protocol":2,)"
                          R"("session":"Ab-_09abcdefghij","client":"velquor"})"
                          "\n");
        QTest::newRow("submitOrder with sentAt")
            << Call(SubmitOrder{3030, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT",
                                0, 0, Q_INT64_C(1026000000123)})
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3030,"action":"BUY","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"MKT","price":0,"auxPrice":0,)"
                   R"("sentAt":1026000000123})"
                   "\n");
        // Here sentAt is the lowest 64-bit value, which shows that it is read as a 64-bit integer
        // over its full range.
        QTest::newRow("sentAt extremes")
            << Call(SubmitOrder{1, "SELL", 1, "", "", "", 0, "", "", "", "", 0, 0,
                                std::numeric_limits<qint64>::min()})
            << QByteArray(R"({"call":"submitOrder","orderId":1,"action":"SELL","quantity":1,)"
                          R"("symbol":"","secType":"","expiry":"","strike":0,"right":"",)"
                          R"("exchange":"","currency":"","orderType":"","price":0,"auxPrice":0,)"
                          R"("sentAt":-9223372036854775808})"
                          "\n");
        QTest::newRow("openConnection, token, run and since")
            << Call(OpenConnection{QString(), 7496, 2, QStringLiteral("Ab-_09abcdefghij"),
                                   QStringLiteral("pomeral"), QStringLiteral("T0k3n"),
                                   QStringLiteral("run-0123456789ab"), Q_INT64_C(42)})
            << QByteArray(R"({"call":"openConnection","host":"","port":7496,"protocol":2,)"
                          R"("session":"Ab-_09abcdefghij","client":"pomeral","token":"T0k3n",)"
                          R"("run":"run-0123456789ab","since":42})"
                          "\n");
        // closing is set to false here and still written, so false and unset are different things
        // on the wire. The exits nest two objects, and the negative offset keeps its sign.
        QTest::newRow("submitOrder closing, with exits")
            << Call(SubmitOrder{3030, "BUY", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "MKT",
                                0, 0, Q_INT64_C(5), false,
                                AttachedExits{3, {3040, 2}, {3050, -1.5f}}})
            << QByteArray(
                   R"({"call":"submitOrder","orderId":3030,"action":"BUY","quantity":1,)"
                   R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,"right":"",)"
                   R"("exchange":"GLOBEX","currency":"","orderType":"MKT","price":0,"auxPrice":0,)"
                   R"("sentAt":5,"closing":false,"exits":{"group":3,"target":{"orderId":3040,)"
                   R"("offset":2},"stop":{"orderId":3050,"offset":-1.5}}})"
                   "\n");
        QTest::newRow("reqPositions") << Call(ReqPositions{})
                                      << QByteArray(R"({"call":"reqPositions"})"
                                                    "\n");
        QTest::newRow("heartbeat call") << Call(Ping{7})
                                        << QByteArray(R"({"call":"heartbeat","seq":7})"
                                                      "\n");
        QTest::newRow("texts escaped")
            << Call(SubscribeQuotes{std::numeric_limits<qint32>::max(),
                                    QString::fromUtf8("a\"b\\c/\n\t\x01\x1f\x7f"),
                                    QString::fromUtf8("\u00e9\u20ac\U0001F600"), "", 0, "", "", ""})
            << QByteArray("{\"call\":\"subscribeQuotes\",\"tickerId\":2147483647,"
                          "\"symbol\":\"a\\\"b\\\\c/\\u000a\\u0009\\u0001\\u001f\x7f\","
                          "\"secType\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"expiry\":\"\","
                          "\"strike\":0,\"right\":\"\",\"exchange\":\"\",\"currency\":\"\"}\n");
    }

    void callLines() {
        QFETCH(Call, call);
        QFETCH(QByteArray, line);
        // Encoding is checked first and on its own, so that a fault in it is not taken for a
        // decoding fault further down.
        QCOMPARE(encode(call), line);
        const auto decoded = decodeCall(line);
        // QVERIFY2 leaves the slot on failure, so the message is dereferenced only when there is
        // one, and the codec's own error text lands in the test report.
        QVERIFY2(decoded.ok(), qPrintable(decoded.error));
        // The same index means the same alternative of the variant, which a comparison of text
        // alone would not state.
        QCOMPARE(decoded.message->index(), call.index());
        QCOMPARE(encode(*decoded.message), line);
        // The closing quote is part of the prefix, so a name that is merely the beginning of the
        // right one does not pass.
        QVERIFY(line.startsWith("{\"call\":\"" + nameOf(*decoded.message).toUtf8() + '"'));
    }

    void eventLines_data() {
        QTest::addColumn<Event>("event");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("connected")
            << Event(Connected{1, "paper-workstation"})
            << QByteArray(R"({"event":"connected","protocol":1,"server":"paper-workstation"})"
                          "\n");
        QTest::newRow("onNextValidId") << Event(NextValidId{1})
                                       << QByteArray(R"({"event":"onNextValidId","orderId":1})"
                                                     "\n");
        QTest::newRow("onPriceTick")
            << Event(PriceTick{2, 4, 4323.25f})
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"tickType":4,"price":4323.25})"
                          "\n");
        QTest::newRow("onSizeTick")
            << Event(SizeTick{3, 5, 120})
            << QByteArray(R"({"event":"onSizeTick","tickerId":3,"tickType":5,"size":120})"
                          "\n");
        QTest::newRow("onOrderStatus")
            << Event(OrderStatus{3030, "Filled", 1, 0, 101.25f})
            << QByteArray(R"({"event":"onOrderStatus","orderId":3030,"status":"Filled",)"
                          R"("filled":1,"remaining":0,"avgFillPrice":101.25})"
                          "\n");
        // resumed has three states: this row writes true, the next writes false, and the protocol
        // 1 row at the top, which leaves it unset, writes no key.
        QTest::newRow("connected, resumed")
            << Event(Connected{2, "paper-workstation", true})
            << QByteArray(R"({"event":"connected","protocol":2,"server":"paper-workstation",)"
                          R"("resumed":true})"
                          "\n");
        QTest::newRow("connected, not resumed")
            << Event(Connected{2, "paper-workstation", false})
            << QByteArray(R"({"event":"connected","protocol":2,"server":"paper-workstation",)"
                          R"("resumed":false})"
                          "\n");
        // The last member is given as nullopt and leaves no trace in the line, while the ones
        // before it appear in member order.
        QTest::newRow("connected with features")
            << Event(Connected{2, "paper", true,
                               QStringList{"closingOrders", "attachedExits", "positions"},
                               Q_INT64_C(2000), QStringLiteral("paper"), std::nullopt})
            << QByteArray(R"({"event":"connected","protocol":2,"server":"paper","resumed":true,)"
                          R"("features":["closingOrders","attachedExits","positions"],)"
                          R"("lateMs":2000,"venue":"paper"})"
                          "\n");
        // An empty list is written as [], which keeps "has no features" apart from "did not say",
        // where the key is missing.
        QTest::newRow("connected, no features")
            << Event(Connected{2, "p", false, QStringList{}})
            << QByteArray(R"({"event":"connected","protocol":2,"server":"p","resumed":false,)"
                          R"("features":[]})"
                          "\n");
        // The mark is 2^53 + 1, the first whole number a double cannot hold. Passing it through a
        // double would give back 9007199254740992 and fail the row.
        QTest::newRow("caughtUp with mark")
            << Event(CaughtUp{Q_INT64_C(9007199254740993)})
            << QByteArray(R"({"event":"caughtUp","mark":9007199254740993})"
                          "\n");
        QTest::newRow("heartbeat answer") << Event(Heartbeat{12})
                                          << QByteArray(R"({"event":"heartbeat","seq":12})"
                                                        "\n");
        // The reason is an optional text at the end; the plain onOrderStatus row above shows the
        // line without it.
        QTest::newRow("onOrderStatus with reason")
            << Event(OrderStatus{3050, "Cancelled", 0, 0, 0,
                                 QStringLiteral("order 3040 of group 1 filled")})
            << QByteArray(R"({"event":"onOrderStatus","orderId":3050,"status":"Cancelled",)"
                          R"("filled":0,"remaining":0,"avgFillPrice":0,)"
                          R"("reason":"order 3040 of group 1 filled"})"
                          "\n");
        QTest::newRow("position")
            << Event(Position{"ES", "FUT", "202703", "GLOBEX", -2, 5001.125, 4})
            << QByteArray(R"({"event":"position","symbol":"ES","secType":"FUT","expiry":"202703",)"
                          R"("exchange":"GLOBEX","position":-2,"avgCost":5001.125,"closing":4})"
                          "\n");
        QTest::newRow("positionEnd") << Event(PositionEnd{})
                                     << QByteArray(R"({"event":"positionEnd"})"
                                                   "\n");
        QTest::newRow("venue") << Event(VenueState{false})
                               << QByteArray(R"({"event":"venue","up":false})"
                                             "\n");
        // The same event as in the row with a mark, but with the mark unset, so only the name is
        // written.
        QTest::newRow("caughtUp") << Event(CaughtUp{})
                                  << QByteArray(R"({"event":"caughtUp"})"
                                                "\n");
        // As an event the heartbeat may lack seq; the call of the same name may not, as a row of
        // badLines shows.
        QTest::newRow("heartbeat") << Event(Heartbeat{})
                                   << QByteArray(R"({"event":"heartbeat"})"
                                                 "\n");
        // Inside a text U+FEFF is an ordinary character and has to come back. A conversion that
        // strips a leading byte-order mark would lose it, since it is the first character of the
        // message.
        QTest::newRow("leading U+FEFF kept in a text")
            << Event(Error{7, 200, QString(QChar(0xfeff)) + QStringLiteral("x\u00e9")})
            << QByteArray("{\"event\":\"error\",\"id\":7,\"code\":200,\"message\":"
                          "\"\xef\xbb\xbfx\xc3\xa9\"}\n");
        QTest::newRow("error")
            << Event(Error{-1, 100, "protocol 2 is not spoken here"})
            << QByteArray(
                   R"({"event":"error","id":-1,"code":100,"message":"protocol 2 is not spoken here"})"
                   "\n");
    }

    void eventLines() {
        QFETCH(Event, event);
        QFETCH(QByteArray, line);
        QCOMPARE(encode(event), line);
        const auto decoded = decodeEvent(line);
        QVERIFY2(decoded.ok(), qPrintable(decoded.error));
        QCOMPARE(decoded.message->index(), event.index());
        QCOMPARE(encode(*decoded.message), line);
        QVERIFY(line.startsWith("{\"event\":\"" + nameOf(*decoded.message).toUtf8() + '"'));
    }

    // Reads members by name and gives neighbours different values, such as filled 1 and remaining
    // 2, so a value stored in the wrong member is caught. The first line lists its fields in
    // reverse, event name last, so the decoder cannot lean on their order.
    void decodedFieldsInInterfaceOrder() {
        const auto status =
            decodeEvent(R"({"avgFillPrice":4323.3,"remaining":2,"filled":1,)"
                        R"("status":"Filled","orderId":3030,"event":"onOrderStatus"})");
        QVERIFY2(status.ok(), qPrintable(status.error));
        const auto& s = std::get<OrderStatus>(*status.message);
        QCOMPARE(s.orderId, 3030);
        QCOMPARE(s.status, QStringLiteral("Filled"));
        QCOMPARE(s.filled, 1);
        QCOMPARE(s.remaining, 2);
        QCOMPARE(s.avgFillPrice, 4323.3f);

        // strike, price and auxPrice differ (0.5, 0 and 1001.75), so a mix-up among the three
        // float members cannot go unnoticed.
        const auto order = decodeCall(
            R"({"call":"submitOrder","orderId":3050,"action":"SELL","quantity":1,"symbol":"NQ",)"
            R"("secType":"FUT","expiry":"200212","strike":0.5,"right":"C","exchange":"GLOBEX",)"
            R"("currency":"USD","orderType":"STP","price":0,"auxPrice":1001.75})");
        QVERIFY2(order.ok(), qPrintable(order.error));
        const auto& o = std::get<SubmitOrder>(*order.message);
        QCOMPARE(o.orderId, 3050);
        QCOMPARE(o.action, QStringLiteral("SELL"));
        QCOMPARE(o.quantity, 1);
        QCOMPARE(o.symbol, QStringLiteral("NQ"));
        QCOMPARE(o.secType, QStringLiteral("FUT"));
        QCOMPARE(o.expiry, QStringLiteral("200212"));
        QCOMPARE(o.strike, 0.5f);
        QCOMPARE(o.right, QStringLiteral("C"));
        QCOMPARE(o.exchange, QStringLiteral("GLOBEX"));
        QCOMPARE(o.currency, QStringLiteral("USD"));
        QCOMPARE(o.orderType, QStringLiteral("STP"));
        QCOMPARE(o.price, 0.0f);
        QCOMPARE(o.auxPrice, 1001.75f);
    }

    // The text column holds the fewest digits that still read back as the same float.
    void shortestFloats_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("101.25") << 101.25f << QByteArray("101.25");
        QTest::newRow("4323.3") << 4323.3f << QByteArray("4323.3");
        // Floats near 4323 are 2^-11 apart, and 4323.2998046875 is the one closest to 4323.3. Both
        // literals therefore give the same float and must give the same short text.
        QTest::newRow("4323.2998046875 is 4323.3") << 4323.2998046875f << QByteArray("4323.3");
        QTest::newRow("0.1") << 0.1f << QByteArray("0.1");
        QTest::newRow("zero") << 0.0f << QByteArray("0");
        // The sign of zero is kept in the text, and sameBits() checks that it also survives the
        // reading.
        QTest::newRow("negative zero") << -0.0f << QByteArray("-0");
        QTest::newRow("negative") << -2.75f << QByteArray("-2.75");
        QTest::newRow("whole") << 7496.0f << QByteArray("7496");
        QTest::newRow("large") << 1e20f << QByteArray("1e+20");
        QTest::newRow("largest") << FLT_MAX << QByteArray("3.4028235e+38");
        // The smallest float is about 1.4e-45, but one digit is enough: 1e-45 lies closer to it
        // than to zero and so reads back as the same value.
        QTest::newRow("smallest") << std::numeric_limits<float>::denorm_min()
                                  << QByteArray("1e-45");
        // JSON has no spelling for infinities or NaN, so these three rows expect null.
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << QByteArray("null");
        QTest::newRow("minus infinity")
            << -std::numeric_limits<float>::infinity() << QByteArray("null");
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << QByteArray("null");
    }

    void shortestFloats() {
        QFETCH(float, value);
        QFETCH(QByteArray, text);
        const QByteArray line = encode(Event(PriceTick{1, 2, value}));
        // The expected line is built around the text column, so the test covers the digits
        // together with the place where they stand in the message.
        QCOMPARE(line, QByteArray(R"({"event":"onPriceTick","tickerId":1,"tickType":2,"price":)") +
                           text + "}\n");
        const auto decoded = decodeEvent(line);
        if (!std::isfinite(value)) {
            // Not finite is written as null, which no reader takes as a number.
            QVERIFY(!decoded.ok());
            // The refusal must name the wrong type, not a range: null is present but is not a
            // number.
            QCOMPARE(decoded.error, QStringLiteral("field price must be a number"));
            return;
        }
        QVERIFY2(decoded.ok(), qPrintable(decoded.error));
        QVERIFY(sameBits(std::get<PriceTick>(*decoded.message).price, value));
        // The blotter and the logs write prices with the same helper.
        QCOMPARE(toolkit::shortestFloatText(value), QString::fromLatin1(text));
    }

    // Every float written reads back as itself, across the whole range.
    void everyFloatReadsBack() {
        // A fixed start value makes the run repeatable: a failure comes back with the same bits
        // next time.
        quint32 bits = 0x9e3779b9;
        for (int i = 0; i < 20000; ++i) {
            // The unsigned product wraps modulo 2^32, as the generator intends. Each result is
            // taken as the raw bits of a float, so the samples spread over signs, exponents and
            // subnormals instead of crowding around everyday prices.
            bits = bits * 1664525u + 1013904223u;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            // Bit patterns for infinity and NaN turn up as well; they are written as null and
            // cannot read back, which shortestFloats() covers.
            if (!std::isfinite(value))
                continue;
            const auto decoded = decodeEvent(encode(Event(PriceTick{1, 1, value})));
            QVERIFY2(decoded.ok(), qPrintable(decoded.error));
            // On a mismatch 17 significant digits are printed, enough to identify the exact float
            // that failed.
            QVERIFY2(sameBits(std::get<PriceTick>(*decoded.message).price, value),
                     qPrintable(QString::number(double(value), 'g', 17)));
        }
    }

    // Each line here is legal but not written the way encode() writes it; the canonical column is
    // what encoding the decoded message must give.
    void acceptedLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("canonical");

        const QByteArray tick(R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":101.25})"
                              "\n");
        // chopped(1) takes off the newline, so a line decodes the same whether its ending is still
        // there or was already removed by LineBuffer.
        QTest::newRow("no ending") << tick.chopped(1) << tick;
        QTest::newRow("\\n ending") << tick << tick;
        QTest::newRow("\\r\\n ending") << tick.chopped(1) + "\r\n" << tick;
        QTest::newRow("spaces everywhere")
            << QByteArray(" {\t\"event\" : \"onPriceTick\" , \"tickerId\" :2,\"tickType\":1 ,"
                          "\"price\": 101.25 } ")
            << tick;
        QTest::newRow("fields in any order")
            << QByteArray(R"({"price":101.25,"tickType":1,"tickerId":2,"event":"onPriceTick"})")
            << tick;
        // Unknown fields may hold any JSON value, nested ones included, and may stand between the
        // known fields. They leave no trace in the canonical line.
        QTest::newRow("unknown fields ignored")
            << QByteArray(R"({"event":"onPriceTick","x":[1,{"a":[null,true,false,"\u00e9"]}],)"
                          R"("tickerId":2,"y":{},"z":-1.5e-3,"tickType":1,"price":101.25,)"
                          R"("w":"again"})")
            << tick;
        // A name must be unique only within its own object: price recurs inside x, and tickerId
        // inside y, without clashing with the event's own fields.
        QTest::newRow("a name again in another object")
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":101.25,)"
                          R"("x":[{"price":1,"a":{"a":2}},{"price":1,"a":3}],"y":{"tickerId":3}})")
            << tick;
        // The depth is counted from the line's own object: 1 for it, 62 arrays and 1 inner object
        // make 64, the deepest that is accepted. The row "nested 65 deep" in badLines goes one
        // further.
        QTest::newRow("nested 64 deep, the line's object included")
            << QByteArray(
                   R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":101.25,"x":)" +
                   QByteArray(62, '[') + R"({"a":1})" + QByteArray(62, ']') + "}")
            << tick;
        // A float field accepts an exponent, and 1.0125E2 becomes 101.25; integer fields refuse
        // that notation.
        QTest::newRow("price written long")
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":1.0125E2})")
            << tick;
        QTest::newRow("integer price")
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":101})")
            << QByteArray(R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":101})"
                          "\n");
        // The text lies slightly above the largest float but below the point where rounding would
        // go up to infinity, so it is accepted as that largest float. Range is judged after
        // rounding, not on the digits.
        QTest::newRow("price rounds to the largest float")
            << QByteArray(
                   R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":3.40282356e38})")
            << QByteArray(
                   R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":3.4028235e+38})"
                   "\n");
        QTest::newRow("escapes in texts")
            << QByteArray(
                   R"({"event":"error","id":-0,"code":200,"message":"\u00e9\ud83d\ude00\/\b\f\n\r\t"})")
            << QByteArray("{\"event\":\"error\",\"id\":0,\"code\":200,\"message\":"
                          "\"\xc3\xa9\xf0\x9f\x98\x80/"
                          "\\u0008\\u000c\\u000a\\u000d\\u0009\"}\n");
    }

    void acceptedLines() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, canonical);
        const auto decoded = decodeEvent(line);
        QVERIFY2(decoded.ok(), qPrintable(decoded.error));
        QCOMPARE(encode(*decoded.message), canonical);
    }

    // asCall picks the decoder, since calls and events are read by different functions. Each row
    // expects one exact error text.
    void badLines_data() {
        QTest::addColumn<bool>("asCall");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");

        // The error is copied into a QString before the lambda returns, so the rows may pass a
        // qPrintable() pointer, which stays valid only to the end of the calling statement.
        const auto call = [](const char* name, const QByteArray& line, const char* error) {
            QTest::newRow(name) << true << line << QString::fromUtf8(error);
        };
        const auto event = [](const char* name, const QByteArray& line, const char* error) {
            QTest::newRow(name) << false << line << QString::fromUtf8(error);
        };
        // A submitOrder line cut off after a comma, before the prices, so each row adds the part
        // it wants to be wrong, closing brace included.
        const QByteArray order =
            R"({"call":"submitOrder","orderId":3030,"action":"BUY","quantity":1,)"
            R"("symbol":"ES","secType":"FUT","expiry":"200209","strike":0,)"
            R"("right":"","exchange":"GLOBEX","currency":"","orderType":"MKT",)";
        const QByteArray tick = R"({"event":"onPriceTick","tickerId":2,"tickType":1,"price":)";

        call("empty", "", "not a JSON object");
        call("blank", " \t", "not a JSON object");
        call("array", "[1,2]", "not a JSON object");
        call("text", "\"call\"", "not a JSON object");
        call("number", "42", "not a JSON object");
        // Every break of the JSON grammar gets the same text; only encoding, depth, duplicates and
        // field problems are told apart.
        call("unterminated object", R"({"call":"postConnectRequest")", "not a JSON object");
        call("unterminated text", "{\"call\":\"postConnectRequest", "not a JSON object");
        call("trailing comma", R"({"call":"postConnectRequest",})", "not a JSON object");
        call("garbage after", R"({"call":"postConnectRequest"} x)", "not a JSON object");
        call("two objects", R"({"call":"postConnectRequest"}{})", "not a JSON object");
        // A newline between values is white space in JSON, so what fails is the second object. The
        // decoder takes one line; cutting a stream into lines is the work of LineBuffer.
        call("two lines in one", "{\"call\":\"postConnectRequest\"}\n{}", "not a JSON object");
        call("single quotes", R"({'call':'postConnectRequest'})", "not a JSON object");
        call("bare word", R"({"call":postConnectRequest})", "not a JSON object");
        call("leading zero", R"({"call":"unsubscribeQuotes","tickerId":02})", "not a JSON object");
        call("plus sign", R"({"call":"unsubscribeQuotes","tickerId":+2})", "not a JSON object");
        call("bad escape", R"({"call":"postConnectRequest\x"})", "not a JSON object");
        call("raw control character", "{\"call\":\"post\x01\"}", "not a JSON object");
        // The bytes are plain ASCII and therefore valid UTF-8; the fault lies in the escape, half
        // of a pair that stands for no character. The raw-byte form of the same surrogate, further
        // down, gets the UTF-8 error instead.
        call("lone surrogate escape", R"({"call":"\ud800"})", "not a JSON object");
        call("invalid UTF-8", "{\"call\":\"\xff\"}", "not valid UTF-8");
        // The two bytes spell a slash, which fits in one; UTF-8 allows only the shortest form.
        call("overlong UTF-8", "{\"call\":\"\xc0\xaf\"}", "not valid UTF-8");
        call("UTF-8 surrogate", "{\"call\":\"\xed\xa0\x80\"}", "not valid UTF-8");
        call("truncated UTF-8", "{\"call\":\"\xe2\x82\"}", "not valid UTF-8");
        call("beyond U+10FFFF", "{\"call\":\"\xf4\x90\x80\x80\"}", "not valid UTF-8");
        // The mark is valid UTF-8, so this is a grammar error: nothing but white space may stand
        // before the object.
        call("byte-order mark before the object", "\xef\xbb\xbf{\"call\":\"postConnectRequest\"}",
             "not a JSON object");
        // The stray byte breaks the grammar too, since it stands outside any text, but the
        // encoding error is the one reported and so takes precedence.
        call("invalid UTF-8 between fields", "{\"call\":\"unsubscribeQuotes\",\xff\"tickerId\":1}",
             "not valid UTF-8");
        call("invalid UTF-8 in a name", "{\"call\":\"postConnectRequest\",\"\xc3\":1}",
             "not valid UTF-8");
        // One level past the accepted row: the line's object, 62 arrays, the inner object and its
        // empty array make 65. An empty container counts as a level.
        call("nested 65 deep",
             R"({"call":"postConnectRequest","x":)" + QByteArray(62, '[') + R"({"a":[]})" +
                 QByteArray(62, ']') + "}",
             "nested too deeply");
        call("deep nesting",
             R"({"call":"postConnectRequest","x":)" + QByteArray(100, '[') + QByteArray(100, ']') +
                 "}",
             "nested too deeply");
        call("no name", "{}", "missing field call");
        call("name not a text", R"({"call":5})", "field call must be a text");
        call("unknown call", R"({"call":"foo"})", "unknown call foo");
        // Each decoder knows the names of its own direction only, so a valid event name is unknown
        // as a call, and the reverse holds further down.
        call("event as a call", R"({"call":"onPriceTick"})", "unknown call onPriceTick");
        // Of the 100 characters 40 are quoted, followed by three dots, so a peer cannot blow up
        // the error text with a long name.
        call("long unknown name", "{\"call\":\"" + longText(100) + "\"}",
             qPrintable("unknown call " + longText(40) + "..."));
        call("event line as a call", R"({"event":"onNextValidId","orderId":1})",
             "missing field call");
        call("missing tickerId", R"({"call":"unsubscribeQuotes"})", "missing field tickerId");
        call("tickerId fraction", R"({"call":"unsubscribeQuotes","tickerId":1.5})",
             "field tickerId must be an integer");
        // Integers are judged by how they are written, not by their value: 1.0 and 1e2 are whole
        // numbers and are still refused.
        call("tickerId with .0", R"({"call":"unsubscribeQuotes","tickerId":1.0})",
             "field tickerId must be an integer");
        call("tickerId exponent", R"({"call":"unsubscribeQuotes","tickerId":1e2})",
             "field tickerId must be an integer");
        call("tickerId text", R"({"call":"unsubscribeQuotes","tickerId":"1"})",
             "field tickerId must be an integer");
        call("tickerId boolean", R"({"call":"unsubscribeQuotes","tickerId":true})",
             "field tickerId must be an integer");
        call("tickerId null", R"({"call":"unsubscribeQuotes","tickerId":null})",
             "field tickerId must be an integer");
        call("tickerId array", R"({"call":"unsubscribeQuotes","tickerId":[1]})",
             "field tickerId must be an integer");
        // 2147483648 is 2^31, one above the largest qint32. It must be refused and not wrapped to
        // a negative id.
        call("tickerId just past 32 bits", R"({"call":"unsubscribeQuotes","tickerId":2147483648})",
             "field tickerId must be an integer");
        call("tickerId just below 32 bits",
             R"({"call":"unsubscribeQuotes","tickerId":-2147483649})",
             "field tickerId must be an integer");
        call("tickerId huge",
             R"({"call":"unsubscribeQuotes","tickerId":123456789012345678901234567890})",
             "field tickerId must be an integer");
        call("duplicate field", R"({"call":"unsubscribeQuotes","tickerId":1,"tickerId":2})",
             "duplicate field tickerId");
        // The doubled name is reported before either call is looked at, so the line never counts
        // as one call or the other.
        call("duplicate name", R"({"call":"unsubscribeQuotes","call":"postConnectRequest"})",
             "duplicate field call");
        // Unknown fields are ignored, but not when doubled: the uniqueness rule holds for every
        // name in an object.
        call("duplicate unknown field", R"({"call":"postConnectRequest","x":1,"x":1})",
             "duplicate field x");
        call("duplicate written with an escape",
             R"({"call":"postConnectRequest","ab":1,"\u0061b":2})", "duplicate field ab");
        call("duplicate in a nested object",
             R"({"call":"postConnectRequest","x":{"a":1,"b":{},"a":2}})", "duplicate field a");
        // The clash sits two arrays and three objects below the call, so the check has to follow
        // arrays as well as objects.
        call("duplicate in an object in an array",
             R"({"call":"postConnectRequest","x":[1,{"b":{"c":[{"d":0,"d":0}]}}]})",
             "duplicate field d");
        // The b in the inner object does not clash with the outer b, yet the outer a must still be
        // remembered after the inner object closes. A single set of names, or one cleared on
        // closing, would get one of the two wrong.
        call("duplicate after a nested object closes",
             R"({"call":"postConnectRequest","x":{"a":{"b":1},"b":2,"a":3}})", "duplicate field a");
        call("duplicate long name cut short",
             "{\"call\":\"postConnectRequest\",\"" + longText(50) + "\":1,\"" + longText(50) +
                 "\":2}",
             qPrintable("duplicate field " + longText(40) + "..."));
        // A number no double can hold is a range error even for an integer field, while the
        // 30-digit integer above is reported as not an integer.
        call("tickerId beyond double", R"({"call":"unsubscribeQuotes","tickerId":1e400})",
             "field tickerId is out of range");
        // The range rule covers ignored fields too. The number sits in an array, and the error
        // names the field that holds it.
        call("unknown field beyond double", R"({"call":"postConnectRequest","x":[-1e400]})",
             "field x is out of range");
        call("protocol 2 session not a text",
             R"({"call":"openConnection","host":"","port":1,"protocol":2,"session":7})",
             "field session must be a text");
        call("protocol 2 client not a text",
             R"({"call":"openConnection","host":"","port":1,"protocol":2,"client":null})",
             "field client must be a text");
        call("sentAt fraction", order + R"("price":0,"auxPrice":0,"sentAt":1.5})",
             "field sentAt must be an integer");
        call("sentAt with exponent", order + R"("price":0,"auxPrice":0,"sentAt":1e12})",
             "field sentAt must be an integer");
        call("sentAt text", order + R"("price":0,"auxPrice":0,"sentAt":"1026000000123"})",
             "field sentAt must be an integer");
        // 9223372036854775808 is 2^63, one above the largest qint64; the next row is one below the
        // smallest.
        call("sentAt just past 64 bits",
             order + R"("price":0,"auxPrice":0,"sentAt":9223372036854775808})",
             "field sentAt must be an integer");
        call("sentAt just below 64 bits",
             order + R"("price":0,"auxPrice":0,"sentAt":-9223372036854775809})",
             "field sentAt must be an integer");
        call("missing orderId", R"({"call":"submitOrder","action":"BUY"})",
             "missing field orderId");
        // Both prices are wrong here; the one named is price, which comes first in field order.
        call("first problem named", order + R"("price":"1","auxPrice":true})",
             "field price must be a number");
        call("price missing", order + R"("auxPrice":0})", "missing field price");
        call("price null", order + R"("price":null,"auxPrice":0})", "field price must be a number");
        // 1e39 fits a double but no float, and the next row fits neither. Both are reported in the
        // same words.
        call("auxPrice beyond float", order + R"("price":0,"auxPrice":1e39})",
             "field auxPrice is out of range");
        call("auxPrice beyond double", order + R"("price":0,"auxPrice":-1e400})",
             "field auxPrice is out of range");
        call("action not a text", R"({"call":"submitOrder","orderId":1,"action":1})",
             "field action must be a text");
        call("group non-empty text", R"({"call":"orderGroup","value":"1"})",
             "field value must be \"\" or an integer");
        call("group fraction", R"({"call":"orderGroup","value":1.5})",
             "field value must be \"\" or an integer");
        call("group boolean", R"({"call":"orderGroup","value":false})",
             "field value must be \"\" or an integer");
        call("group null", R"({"call":"orderGroup","value":null})",
             "field value must be \"\" or an integer");
        call("group huge", R"({"call":"orderGroup","value":99999999999})",
             "field value must be \"\" or an integer");
        call("group missing", R"({"call":"orderGroup"})", "missing field value");

        event("event missing name", R"({"call":"onNextValidId","orderId":1})",
              "missing field event");
        event("unknown event", R"({"event":"foo"})", "unknown event foo");
        event("call as an event", R"({"event":"submitOrder"})", "unknown event submitOrder");
        event("price text", tick + R"("101.25"})", "field price must be a number");
        event("price beyond float", tick + "3.5e38}", "field price is out of range");
        event("size fraction", R"({"event":"onSizeTick","tickerId":2,"tickType":0,"size":0.5})",
              "field size must be an integer");
        event("status not a text", R"({"event":"onOrderStatus","orderId":1,"status":1})",
              "field status must be a text");
        event("connected missing server", R"({"event":"connected","protocol":1})",
              "missing field server");
        event("resumed not a boolean",
              R"({"event":"connected","protocol":2,"server":"p","resumed":"true"})",
              "field resumed must be a boolean");
        // null does not stand for an unset field: to leave resumed out, the key itself has to be
        // missing.
        event("resumed null", R"({"event":"connected","protocol":2,"server":"p","resumed":null})",
              "field resumed must be a boolean");
        event("error id text", R"({"event":"error","id":"x","code":1,"message":""})",
              "field id must be an integer");
        // Ends where the value of exits begins, so each row supplies that value and then the brace
        // that closes the call.
        const QByteArray entry = order + R"("price":0,"auxPrice":0,"exits":)";
        call("exits not an object", entry + "[1,2]}", "field exits must be an object");
        call("exits a number", entry + "3}", "field exits must be an object");
        // A missing inner object is reported through its first member, with the full path, rather
        // than as a missing stop.
        call("exits without a stop",
             entry + R"({"group":1,"target":{"orderId":2,"offset":1}})" + "}",
             "missing field exits.stop.orderId");
        call("exits group a fraction",
             entry +
                 R"({"group":1.5,"target":{"orderId":2,"offset":1},)"
                 R"("stop":{"orderId":3,"offset":-1}})" +
                 "}",
             "field exits.group must be an integer");
        call("exits offset a text",
             entry +
                 R"({"group":1,"target":{"orderId":2,"offset":"1"},)"
                 R"("stop":{"orderId":3,"offset":-1}})" +
                 "}",
             "field exits.target.offset must be a number");
        // A target that is not an object reads as one without members, so the error is a missing
        // orderId. exits itself is stricter and must be an object.
        call("exits target not an object",
             entry + R"({"group":1,"target":2,"stop":{"orderId":3,"offset":-1}})" + "}",
             "missing field exits.target.orderId");
        // Duplicates are named by the bare field name, without the exits. path that the field
        // errors above carry.
        call("exits naming a member twice",
             entry +
                 R"({"group":1,"group":2,"target":{"orderId":2,"offset":1},)"
                 R"("stop":{"orderId":3,"offset":-1}})" +
                 "}",
             "duplicate field group");
        call("closing not a boolean", order + R"("price":0,"auxPrice":0,"closing":1})",
             "field closing must be a boolean");
        call("heartbeat without seq", R"({"call":"heartbeat"})", "missing field seq");
        event("features not an array",
              R"({"event":"connected","protocol":2,"server":"p","features":"positions"})",
              "field features must be an array of texts");
        // One wrong element refuses the whole list; it is not skipped.
        event("features holding a number",
              R"({"event":"connected","protocol":2,"server":"p","features":["positions",1]})",
              "field features must be an array of texts");
        event("features holding an array",
              R"({"event":"connected","protocol":2,"server":"p","features":[["positions"]]})",
              "field features must be an array of texts");
        event("avgCost a text",
              R"({"event":"position","symbol":"ES","secType":"FUT","expiry":"1","exchange":"G",)"
              R"("position":1,"avgCost":"1","closing":0})",
              "field avgCost must be a number");
        event("\\r alone is not a line ending", tick + "1}\r\r\n", "");
    }

    void badLines() {
        QFETCH(bool, asCall);
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        // A row without an error text expects the line to decode, which lets a borderline line
        // that is accepted sit in the same table.
        if (error.isEmpty()) {
            // A stray "\r" before the ending is white space, nothing worse.
            QVERIFY(decodeEvent(line).ok());
            return;
        }
        // Compares the whole text, so a change of wording in the codec needs the matching change
        // in these rows.
        const QString got = asCall ? decodeCall(line).error : decodeEvent(line).error;
        QCOMPARE(got, error);
        QCOMPARE(asCall ? decodeCall(line).ok() : decodeEvent(line).ok(), false);
        // With or without an ending, the same answer.
        QCOMPARE(asCall ? decodeCall(line + "\n").error : decodeEvent(line + "\r\n").error, error);
    }

    // The stream mixes both endings and holds an empty line, which has to come out as a line of
    // its own and not vanish.
    void lineBufferSplitsInOrder() {
        const QByteArray stream = "one\ntwo\r\n\nfour\r\nfive\n";
        const QList<QByteArray> expected = {"one", "two", "", "four", "five"};
        // Small chunks cut through the endings. With chunks of 2, one ends in the "\r" after "two"
        // and the next begins with its "\n", and the line must still be "two".
        for (qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(3), stream.size()}) {
            LineBuffer buffer;
            QList<QByteArray> lines;
            for (qsizetype at = 0; at < stream.size(); at += chunk) {
                // sliced() must stay within the view, so the last piece is shortened: the stream
                // has 21 bytes, and with chunks of 2 the last one holds a single byte.
                buffer.append(QByteArrayView(stream).sliced(at, qMin(chunk, stream.size() - at)));
                while (auto line = buffer.nextLine())
                    lines.append(*line);
            }
            QCOMPARE(lines, expected);
            QVERIFY(!buffer.overflowed());
            // An empty optional means that no complete line is waiting; it is distinct from an
            // empty line.
            QVERIFY(!buffer.nextLine());
        }
    }

    void lineBufferHoldsUnfinishedLine() {
        LineBuffer buffer;
        buffer.append("abc");
        QVERIFY(!buffer.nextLine());
        buffer.append("def\r");
        QVERIFY(!buffer.nextLine());
        // Completes the "\r\n" begun in the previous chunk: the "\r" belongs to the ending and not
        // to the line, while the "g" starts the next one.
        buffer.append("\ng");
        QCOMPARE(buffer.nextLine(), std::optional<QByteArray>("abcdef"));
        QVERIFY(!buffer.nextLine());
        // Drops the unfinished "g"; if it stayed, the next line would read "gh".
        buffer.clear();
        buffer.append("h\n");
        QCOMPARE(buffer.nextLine(), std::optional<QByteArray>("h"));
    }

    void lineBufferLimit_data() {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("overflows");
        // The limit counts the content of a line without its ending, so a full line passes with
        // "\n" and also with the longer "\r\n".
        const QByteArray full(kMaxLineBytes, 'x');
        QTest::newRow("at the limit") << full + "\n" << false;
        QTest::newRow("at the limit with \\r\\n") << full + "\r\n" << false;
        QTest::newRow("one over, ended") << full + "y\n" << true;
        QTest::newRow("one over, ended with \\r\\n") << full + "y\r\n" << true;
        // The "\r" may be the first half of an ending, so one byte past the limit is not yet an
        // overflow. A "y" in the same place is one.
        QTest::newRow("at the limit, \\r waiting") << full + "\r" << false;
        QTest::newRow("one over, unfinished") << full + "y" << true;
        QTest::newRow("far over, unfinished") << full + full << true;
    }

    void lineBufferLimit() {
        QFETCH(QByteArray, tail);
        QFETCH(bool, overflows);
        // The second size is larger than everything sent, so the bytes arrive once in pieces of
        // 4096 and once in a single append.
        for (const qsizetype chunk : {qsizetype(4096), tail.size() + 20}) {
            LineBuffer buffer;
            // The leading line has 7 bytes and the trailing one 6, so both arguments of the qMax
            // below come to the tail's size plus 7, which sends exactly "before" and the tail.
            const QByteArray stream = "before\n" + tail + "after\n";
            // Everything but the last line of the stream arrives.
            const QByteArray sent = stream.left(qMax(tail.size() + 7, stream.size() - 6));
            for (qsizetype at = 0; at < sent.size(); at += chunk)
                buffer.append(QByteArrayView(sent).sliced(at, qMin(chunk, sent.size() - at)));
            // Checked before any line is taken: append() alone has to notice the long line, even
            // while an earlier line is still waiting.
            QCOMPARE(buffer.overflowed(), overflows);
            // The line before the long one still comes out.
            QCOMPARE(buffer.nextLine(), std::optional<QByteArray>("before"));
            if (overflows) {
                // The long line is not handed out, neither whole nor cut short.
                QVERIFY(!buffer.nextLine());
                // A complete line after the overflow is not delivered either: the state lasts
                // until clear(), so reading cannot resume in the middle of a stream.
                buffer.append("more\n");
                QVERIFY(!buffer.nextLine());
                QVERIFY(buffer.overflowed());
                buffer.clear();
                QVERIFY(!buffer.overflowed());
                buffer.append("fresh\n");
                QCOMPARE(buffer.nextLine(), std::optional<QByteArray>("fresh"));
            } else if (tail.endsWith('\n')) {
                // Only an ended tail yields a line. For the row that stops at "\r" the two checks
                // before this branch are all there is.
                const auto line = buffer.nextLine();
                QVERIFY(line);
                QCOMPARE(line->size(), kMaxLineBytes);
            }
        }
    }

    // Many lines in one chunk and one line in many chunks both come out whole.
    void lineBufferLargeStreams() {
        // Lines are drawn only after all 50000 have arrived, so the buffer has to keep them in
        // order and give out exactly one per call.
        LineBuffer buffer;
        QByteArray many;
        for (int i = 0; i < 50000; ++i)
            many += QByteArray::number(i) + "\n";
        buffer.append(many);
        for (int i = 0; i < 50000; ++i)
            QCOMPARE(buffer.nextLine(), std::optional<QByteArray>(QByteArray::number(i)));
        QVERIFY(!buffer.nextLine());

        // One byte under the limit, fed singly; without its newline it is neither a line nor an
        // overflow.
        const QByteArray big(kMaxLineBytes - 1, 'z');
        for (const char c : big)
            buffer.append(QByteArrayView(&c, 1));
        QVERIFY(!buffer.nextLine());
        buffer.append("\n");
        QCOMPARE(buffer.nextLine(), std::optional<QByteArray>(big));
        QVERIFY(!buffer.overflowed());
    }

    // A line that does not read names its call and the fields present with
    // wrong values, so the workstation answers a wrong protocol without
    // reading the line twice.
    void wrongFieldsNamed_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("wrong");
        // Ends after the port with a comma, so a row adds only the protocol it wants to be wrong.
        const QByteArray open = R"({"call":"openConnection","host":"","port":7496,)";
        QTest::newRow("protocol a fraction")
            << (open + R"("protocol":1.5})") << "openConnection" << QStringList{"protocol"};
        QTest::newRow("protocol a text")
            << (open + R"("protocol":"2"})") << "openConnection" << QStringList{"protocol"};
        // 99999999999 is a proper integer but above 2147483647, so it counts as wrong just like a
        // text or a fraction.
        QTest::newRow("protocol beyond 32 bits")
            << (open + R"("protocol":99999999999})") << "openConnection" << QStringList{"protocol"};
        // Decoding reports one error but lists all wrong fields: host and protocol both appear, in
        // the order of the call's fields.
        QTest::newRow("two wrong, in field order")
            << QByteArray(R"({"call":"openConnection","host":5,"port":7496,"protocol":"x"})")
            << "openConnection" << QStringList{"host", "protocol"};
        // The line is refused for its missing protocol, yet the list stays empty; the caller can
        // so tell an absent protocol from a bad one.
        QTest::newRow("missing is not wrong")
            << QByteArray(R"({"call":"openConnection","host":"","port":7496})") << "openConnection"
            << QStringList{};
        // A value of the right type but out of range is listed as well: 1e300 is a number, only
        // too large for a float.
        QTest::newRow("a price out of range")
            << QByteArray(R"({"call":"submitOrder","orderId":1,"action":"BUY","quantity":1,)"
                          R"("symbol":"ES","secType":"FUT","expiry":"","strike":0,"right":"",)"
                          R"("exchange":"GLOBEX","currency":"","orderType":"LMT","price":1e300,)"
                          R"("auxPrice":0})")
            << "submitOrder" << QStringList{"price"};
        // Without a known call there are no fields to check, so the bad protocol is not listed.
        QTest::newRow("not a call")
            << QByteArray(R"({"call":"dance","protocol":1.5})") << "" << QStringList{};
        QTest::newRow("not JSON") << QByteArray(R"({"call":)") << "" << QStringList{};
    }

    void wrongFieldsNamed() {
        QFETCH(QByteArray, line);
        QFETCH(QString, name);
        QFETCH(QStringList, wrong);
        // The result is a failure and still carries the name and the wrong fields, so these two
        // may be read without a message being present.
        const Decoded<Call> decoded = decodeCall(line);
        QVERIFY(!decoded.ok());
        QVERIFY(!decoded.error.isEmpty());
        QCOMPARE(decoded.name, name);
        QCOMPARE(decoded.wrongFields, wrong);
    }
};

// The class is declared in a source file, so its moc output has to be included below for the
// Q_OBJECT code to be compiled; QTest finds the slots through it.
REGISTER_TEST(TestCodec)
#include "tst_codec.moc"
