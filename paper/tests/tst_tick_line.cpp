/*
 * Holds TickLine to the codec: for a range of ticker ids, the line, its size and the appended
 * bytes must equal what proto::encode() gives for the same tick carrying that id. The expected
 * event is a copy of the tick with its id replaced.
 */
#include "paper/market/tick_line.h"

#include <QTest>
#include <limits>

#include "testsupport/test_registry.h"

using paper::TickLine;
namespace proto = workstation::protocol;

// Lets an Event travel through a QTest data column and QFETCH.
Q_DECLARE_METATYPE(proto::Event)

class TickLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Encoded once, the line under any ticker id is the very line the codec
    // writes for that id.
    void aTickReadsAsEncodedUnderEachTickerId_data() {
        QTest::addColumn<proto::Event>("tick");
        QTest::newRow("price") << proto::Event(proto::PriceTick{9, 1, 4323.3f});
        QTest::newRow("size") << proto::Event(proto::SizeTick{9, 5, 17});
        QTest::newRow("a price with many digits") << proto::Event(proto::PriceTick{9, 4, 0.01f});
    }
    void aTickReadsAsEncodedUnderEachTickerId() {
        QFETCH(proto::Event, tick);
        const TickLine line(tick);
        // These ids differ from the tick's own 9 in sign and in number of digits, up to both ends
        // of qint32, so a size kept from the first encoding would show.
        for (const qint32 tickerId : {0, 1, 7, 39, -1, 123456, std::numeric_limits<qint32>::max(),
                                      std::numeric_limits<qint32>::min()}) {
            proto::Event expected = tick;
            std::visit(
                [tickerId](auto& e) {
                    // The visitor is compiled for each kind of event, and one without a tickerId
                    // would not compile without this test.
                    if constexpr (requires { e.tickerId; })
                        e.tickerId = tickerId;
                },
                expected);
            QCOMPARE(line.lineFor(tickerId), proto::encode(expected));
            QCOMPARE(line.sizeFor(tickerId), proto::encode(expected).size());
            // Starts with a byte in it, so that overwriting instead of appending is caught.
            QByteArray appended("x");
            line.appendTo(appended, tickerId);
            QCOMPARE(appended, "x" + proto::encode(expected));
        }
    }
};

REGISTER_TEST(TickLineTest)
#include "tst_tick_line.moc"
