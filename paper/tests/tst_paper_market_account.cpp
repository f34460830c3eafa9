#include "paper/core/account.h"
#include "paper/core/session_key.h"
#include "paper/market/paper_market.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/test_registry.h"

using namespace paper;
namespace proto = workstation::protocol;

namespace {

const QString kSession = QStringLiteral("desk-0123456789abcdef");

// The accounts in memory that exist now: a market's own is one.
int accountsInMemory() {
    int count = 0;
    for (const QString& name : QSqlDatabase::connectionNames())
        count += name.startsWith(QLatin1String("paper-account-memory-")) ? 1 : 0;
    return count;
}

proto::SubmitOrder marketBuy(qint32 orderId) {
    proto::SubmitOrder call;
    call.orderId = orderId;
    call.action = QStringLiteral("BUY");
    call.quantity = 1;
    call.symbol = QStringLiteral("ES");
    call.secType = QStringLiteral("FUT");
    call.expiry = QStringLiteral("200209");
    call.exchange = QStringLiteral("GLOBEX");
    call.orderType = QStringLiteral("MKT");
    return call;
}

// The statuses a client was told for an order id, in order.
QStringList statusesOf(const MarketOutput& out, qint32 orderId) {
    QStringList statuses;
    for (const Delivery& delivery : out.events)
        if (const auto* status = std::get_if<proto::OrderStatus>(&delivery.event))
            if (status->orderId == orderId)
                statuses << status->status;
    return statuses;
}

} // namespace

// The market journals to the account it is made with, from its first call,
// and makes one of its own in memory only when it is given none.
class PaperMarketAccountTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theAccountItIsMadeWithIsTheOnlyOne_data() {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("an account file") << true;
        QTest::newRow("none given") << false;
    }

    void theAccountItIsMadeWithIsTheOnlyOne() {
        QFETCH(bool, withFile);
        const QTemporaryDir folder;
        Account account;
        if (withFile)
            QVERIFY2(account.open(folder.filePath(QStringLiteral("account.sqlite"))),
                     qPrintable(account.errorString()));
        const int before = accountsInMemory();
        {
            MarketLimits limits;
            limits.lateMs = 0; // the orders here carry no sentAt
            PaperMarket market(
                withFile ? &account : nullptr, [] { return qint64(5000); },
                PaperMarket::kDefaultSeed, limits);
            QCOMPARE(accountsInMemory(), before + (withFile ? 0 : 1));
            const SessionOpening opening =
                market.connectSession(kSession, QStringLiteral("velquor"), 5000);
            QVERIFY(opening.client != 0);
            for (const qint32 id : {1, 2})
                QCOMPARE(statusesOf(market.handle(opening.client, marketBuy(id)), id),
                         QStringList({QStringLiteral("Submitted"), QStringLiteral("Filled")}));
            // The finished order lives in the account only: its id is looked
            // up there, and stays used.
            QCOMPARE(statusesOf(market.handle(opening.client, marketBuy(1)), 1),
                     QStringList{QStringLiteral("Rejected")});
            if (withFile) {
                const auto session = account.session(sessionKey(kSession));
                QVERIFY(session.has_value());
                QCOMPARE(session->lastConnectedMs, qint64(5000));
                QCOMPARE(account.fills().size(), size_t(2));
            }
        }
        QCOMPARE(accountsInMemory(), before);
    }
};

REGISTER_TEST(PaperMarketAccountTest)
#include "tst_paper_market_account.moc"
