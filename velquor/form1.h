#pragma once

#include "calendar/contract_calendar.h"
#include "orderdesk/order_desk.h"
#include "orderdesk/platform_control.h"
#include "terms/wire.h"
#include "toolkit/box_value.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace toolkit {
class Announcer;
class LogBox;
class Prompts;
} // namespace toolkit

namespace velquor {

// The Velquor window: one ES or NQ futures contract, a market entry per
// button, and a target and a stop placed as one group the moment the
// workstation reports that very entry filled at a price that can be traded.
class Form1 : public QWidget {
    Q_OBJECT

public:
    // The eight subscribeQuotes arguments of the quote panel (ticker id 2).
    struct QuoteRequest {
        qint32 tickerId = 2;
        QString symbol;
        QString secType;
        QString expiry;
        qint32 strike = 0;
        QString right;
        QString exchange;
        QString currency;
    };

    // The clocks the window reads: the wall clock (ms since 1970-01-01 UTC)
    // an entry is stamped with, and the system's monotonic ms, which input
    // events' timestamps count in and quotes are aged by.
    struct Clocks {
        std::function<qint64()> wallMs;
        std::function<qint64()> monotonicMs;
    };
    static Clocks systemClocks();

    // `workstationView` is the link's status widget (nullptr: a plain label stands in);
    // `today` is the clock the contract calendar reads.
    Form1(orderdesk::OrderDesk& desk, orderdesk::PlatformControl& workstation,
          QWidget* workstationView, toolkit::Prompts& prompts, std::function<QDate()> today,
          QWidget* parent = nullptr);
    ~Form1() override;

    static constexpr qint32 kQuoteTickerId = 2;
    static constexpr qint32 kPort = terms::kDefaultPort;
    // An input event's age counts only up to this; an older (or future)
    // timestamp is not one the system's clock can explain.
    static constexpr qint64 kMaxInputAgeMs = 60000;
    // A fill is checked against bids and asks no older than this.
    static constexpr qint64 kQuoteAgeMs = 60000;

    void setClocks(Clocks clocks) { m_clocks = std::move(clocks); }

    static QString startupText();
    static QString longPendingText();
    static QString shortPendingText();
    static QString resetText();

private:
    // What tests read of the window's state (velquor/testing).
    friend class Form1State;

    enum class Side { Long, Short };

    // The offsets in force: the boxes' values, 0 while one holds none.
    double stopOffset() const { return m_stop.value().value_or(0); }
    double targetOffset() const { return m_target.value().value_or(0); }

    // A market entry sent and its fill not yet handled. Its exits go to the
    // instrument and contract month the entry went to, even if the user has
    // chosen the other symbol or the calendar has rolled in between.
    struct PendingEntry {
        qint32 orderId = 0;
        QString symbol;
        QString expiry;
        // Its exits ride with it: the workstation places them at the fill.
        bool carriesExits = false;
    };

    // The last bid and ask of one symbol that came while quotes were live,
    // with the monotonic time each came at.
    struct LiveQuote {
        double price = 0;
        qint64 atMs = 0;
    };
    struct LiveMarket {
        std::optional<LiveQuote> bid;
        std::optional<LiveQuote> ask;
    };

    void buildControls(QWidget* workstationView);
    void connectHandlers();
    void Form_Load();

    void Option1_Click(bool checked);
    void Option2_Click(bool checked);
    void chooseSymbol(const QString& symbol);
    void Command8_Click();
    void Command9_Click();
    void Command4_Click();
    void Command5_Click();
    void Command7_Click();
    void Combo1_Click(const QString& text);
    void Combo1_Change(const QString& text);
    void Combo2_Click(const QString& text);
    void Combo2_Change(const QString& text);
    void Workstation1_onOrderStatus(qint32 orderId, const QString& status, qint32 filled,
                                    qint32 remaining, float avgFillPrice);
    void Workstation1_onPriceTick(qint32 tickerId, qint32 tickType, float price);
    void Workstation1_onNextValidId(qint32 orderId);
    void Workstation1_quotesLiveChanged(bool live);
    void Workstation1_earlierRunOrders(const QList<qint32>& orderIds);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void noteInputTime(quint32 timestamp, bool clearAfterThisEvent);
    void clearInputTimeSoon();
    // How old the click or key press being handled is, in ms (0 when its
    // timestamp cannot be trusted or there is none).
    qint64 takeInputAge();

    void reqMarketData();
    void sendEntry(Side side);
    void showEntryRefusal(bool isLong, orderdesk::OrderDesk::Refusal refusal);
    void entryStatus(Side side, const QString& status, qint32 filled, float avgFillPrice);
    void entryCarryingExitsStatus(Side side, const QString& status, qint32 filled,
                                  float avgFillPrice);
    void abandonedEntryStatus(qint32 orderId, const QString& status, qint32 filled,
                              float avgFillPrice);
    // Sends the pair around the entry's fill; `checkNote` says what the window
    // could not check about the fill.
    void placeExitPair(Side side, double fill, const orderdesk::ExitPair& exits,
                       const QString& checkNote);
    void showProblem(qint32 orderId, const QString& status);
    void announceExitFill(qint32 orderId, const QString& status, float avgFillPrice);
    // Shows news of an order in Text1 and tells it to a screen reader.
    void showOrderNews(const QString& text);
    // Label5, named with its caption so that the month is heard.
    void showContractMonth(const QString& month);
    void showLastFill(double fill);
    // The band a fill of `symbol` must lie in: 0.9 x the lower and 1.1 x the
    // higher of its live bid and ask of the last minute; none without them.
    std::optional<std::pair<double, double>> marketBand(const QString& symbol) const;
    std::optional<PendingEntry>& pendingEntry(Side side);
    void showQuote(QLineEdit* box, const QString& text);
    void markQuotesStale();

    orderdesk::OrderDesk& m_desk;
    orderdesk::PlatformControl& m_workstation;
    calendar::ContractCalendar m_calendar;
    Clocks m_clocks = systemClocks();

    // Controls, named as the window's control list names them.
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* Command4 = nullptr;
    QPushButton* Command5 = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* Combo2 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Text9 = nullptr;
    toolkit::LogBox* Text1 = nullptr;
    QPushButton* Command8 = nullptr;
    QPushButton* Command9 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* Text3 = nullptr;
    QLineEdit* Text4 = nullptr;
    QLineEdit* Text8 = nullptr;
    QLabel* Label9 = nullptr;
    QPushButton* Command7 = nullptr;
    QLabel* Label8 = nullptr;
    QWidget* Workstation1 = nullptr;
    // Tells a screen reader the fills and refusals of the window's orders.
    toolkit::Announcer* m_announcer = nullptr;

    QString m_tradeSymbol;
    QuoteRequest m_quoteRequest;

    toolkit::BoxValue m_stop;
    toolkit::BoxValue m_target;
    // Each side's pending market entry; a side is pending while it holds one.
    // Only a fill report for that entry's order id places exits.
    std::optional<PendingEntry> m_longEntry;
    std::optional<PendingEntry> m_shortEntry;
    // Entries RESET gave up on before their fill was seen: a fill of one of
    // them opens a position nothing protects, and the user must hear of it.
    QSet<qint32> m_abandonedEntries;
    QHash<QString, LiveMarket> m_liveMarkets;
    // The timestamp of the click or key press on an entry button being
    // handled; the token tells a later one from it.
    std::optional<quint32> m_inputTimestamp;
    quint64 m_inputToken = 0;
    bool m_earlierRunNamed = false;
};

} // namespace velquor
