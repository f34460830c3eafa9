#pragma once

#include "calendar/contract_calendar.h"
#include "orderdesk/position_book.h"
#include "terms/wire.h"
#include "toolkit/box_value.h"

#include <QDate>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orderdesk {
class OrderDesk;
class PlatformControl;
} // namespace orderdesk

namespace toolkit {
class Announcer;
class LogBox;
} // namespace toolkit

namespace pomeral {

// Pomeral's one window: protects ES positions entered elsewhere. The user types
// an entry price and one click sends the exit pair (a limit at the target, a
// stop at the stop distance) numbered as one group, for the ES contract month
// in force.
//
// When the workstation reports positions (Feature::Positions), a click sends a
// pair only for a position of its side in that month that its exits do not
// cover yet (PositionBook); otherwise it says why and sends nothing.
class Form1 : public QWidget {
    Q_OBJECT

public:
    // The contract every pair is for; its month comes from the calendar.
    static constexpr const char* kSymbol = "ES";
    static constexpr QLatin1String kSecType = terms::kFuture;
    static constexpr QLatin1String kExchange = terms::kFuturesExchange;

    // Milliseconds of a steady clock: tells a double click from two clicks.
    using Millis = std::function<qint64()>;

    // workstationView is the link's status widget (without one the window shows
    // a plain label); `today` is the clock the contract calendar reads.
    Form1(orderdesk::OrderDesk& desk, orderdesk::PlatformControl& workstation,
          QWidget* workstationView, std::function<QDate()> today, Millis clickClock,
          QWidget* parent = nullptr);
    ~Form1() override;

    static QString instructionsText();
    static QString groupsUsedUpText();
    static QString logFullText();
    static QString positionsNotKnownText();
    // No position of the side in `month`; `otherMonths` hold one of that side.
    static QString noPositionText(bool isLong, const QString& month,
                                  const QStringList& otherMonths);
    static QString coveredText(bool isLong, const QString& month, qint32 position, qint32 covering);

    // The steady clock the programs use.
    static qint64 steadyMillis();

private:
    // What tests read of the window's state (pomeral/testing).
    friend class Form1State;

    // The offsets in force: the boxes' values, 0 while one holds none.
    double stopOffset() const { return m_stop.value().value_or(0); }
    double targetOffset() const { return m_target.value().value_or(0); }

    enum class Side { Long, Short };

    void Form_Load();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Workstation1_onNextValidId(qint32 orderId);
    void Workstation1_onOrderStatus(qint32 orderId, const QString& status, qint32 filled,
                                    qint32 remaining, float avgFillPrice);
    void Workstation1_onPosition(const QString& symbol, const QString& secType,
                                 const QString& expiry, const QString& exchange, qint32 position,
                                 double avgCost, qint32 closing);
    void Workstation1_onPositionEnd();
    void Workstation1_earlierRunOrders(const QList<qint32>& orderIds);

    // Asks once for the positions, as soon as the workstation lists them; the
    // control restores the request on every connection.
    void askForPositions();
    // Why the positions allow no pair on `side` in `month`; empty when they do.
    QString positionRefusal(Side side, const QString& month);

    // Shows news of an order in Text1 and tells it to a screen reader.
    void showOrderNews(const QString& text);

    // Sends one exit pair for the position entered on `side`.
    void sendExitPair(Side side);
    // The contract month in force, shown in Label5 as it is taken.
    QString contractMonth();

    orderdesk::OrderDesk& m_desk;
    orderdesk::PlatformControl& m_workstation;
    calendar::ContractCalendar m_calendar;
    Millis m_clickClock;

    QLabel* Label3;
    QLineEdit* Text3;
    QLabel* Label4;
    QLineEdit* Text4;
    QWidget* Workstation1;
    QLabel* Label1;
    QLineEdit* Text5;
    QLabel* Label2;
    QLineEdit* Text2;
    QLabel* Label5;
    QPushButton* Command1;
    QPushButton* Command2;
    QPushButton* Command3;
    toolkit::LogBox* Text1;
    // Tells a screen reader the fills and refusals of the window's orders.
    toolkit::Announcer* m_announcer;

    toolkit::BoxValue m_stop;
    toolkit::BoxValue m_target;
    toolkit::BoxValue m_long;
    toolkit::BoxValue m_short;

    // The last click that sent a pair: a second click on the same button
    // within the double-click interval is that same click.
    struct SentClick {
        Side side;
        qint64 at;
    };
    std::optional<SentClick> m_lastSent;

    orderdesk::PositionBook m_positions;
    bool m_positionsAsked = false;
    bool m_earlierRunNamed = false;
};

} // namespace pomeral
