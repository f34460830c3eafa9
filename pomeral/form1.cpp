/*
 * Sends a target and a stop order as an exit pair for an ES position the account holds. A click on
 * a send button goes through sendExitPair(), which checks the boxes, the contract month and the
 * positions, and then hands a planned pair to the order desk. Reports from the workstation come
 * back as signals; they feed the desk and m_positions, which a later click is judged by. The
 * constructor makes the widgets, connects the signals and attaches the desk's log before
 * Form_Load() opens the connection, and the destructor detaches the desk again.
 */
#include "form1.h"

#include "orderdesk/order_desk.h"
#include "orderdesk/platform_control.h"
#include "orderdesk/ticks.h"
#include "terms/order_status.h"
#include "terms/wire.h"
#include "toolkit/announcer.h"
#include "toolkit/controls.h"
#include "toolkit/log_box.h"
#include "toolkit/numbers/numbers.h"
#include "toolkit/twips.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <limits>

using orderdesk::OrderDesk;
using orderdesk::OrderTicket;
using orderdesk::PlatformControl;
using orderdesk::PositionBook;
namespace ticks = orderdesk::ticks;

namespace pomeral {

namespace {

QLineEdit* makeBox(QWidget* parent, const char* name, const QString& accessibleName, int left,
                   int top, int width, int height) {
    auto* box = toolkit::makeControl<QLineEdit>(parent, name, left, top, width, height);
    // Set before the constructor connects textChanged, so this "0" is not passed on to take().
    box->setText(QStringLiteral("0"));
    box->setAccessibleName(accessibleName);
    return box;
}

QString sideCaption(bool isLong) {
    return isLong ? QStringLiteral("LONG ENTRY") : QStringLiteral("SHORT ENTRY");
}

QString sideWord(bool isLong) {
    return isLong ? QStringLiteral("long") : QStringLiteral("short");
}

// "ES 200209", "ES 200209 and ES 200303", "ES 200209, ES 200303 and ES 200306".
QString contractList(const QStringList& months) {
    // The list must not be empty, since takeLast() below needs an entry; noPositionText() calls
    // this only when there are other months.
    QStringList named;
    for (const QString& month : months)
        named << QString::fromLatin1(Form1::kSymbol) + QLatin1Char(' ') + month;
    const QString last = named.takeLast();
    return named.isEmpty() ? last
                           : named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// An exit filled, as it is announced.
QString exitFilledText(qint32 orderId, const OrderTicket& ticket, double fill) {
    return QStringLiteral("Filled: %1 at %2.")
        .arg(OrderDesk::describe(orderId, ticket), toolkit::formatPrice(fill));
}

QString contracts(qint32 count) {
    return count == 1 ? QStringLiteral("1 contract") : QStringLiteral("%1 contracts").arg(count);
}

} // namespace

QString Form1::instructionsText() {
    return QStringLiteral(
        "Place your entry price in the appropriate box and click the corresponding "
        "send button.\r\n\r\nCan handle multiple trades.");
}

QString Form1::groupsUsedUpText() {
    // The number shown is 32767, the largest qint16.
    return QStringLiteral("All %1 exit-pair group numbers of this run are used: NO exit orders "
                          "were sent. Restart Pomeral to place more exit pairs.")
        .arg(std::numeric_limits<qint16>::max());
}

QString Form1::logFullText() {
    return QStringLiteral("The trade log is full: NO exit orders were sent. Restart Pomeral to "
                          "place more exit pairs.");
}

QString Form1::positionsNotKnownText() {
    return QStringLiteral(
        "The workstation has not reported the account's positions yet: NO exit orders were sent.");
}

// With 200209 asked for and a long position in 200303 only, it reads: The account holds no long ES
// 200209 position (its long position is in ES 200303). With no other months the part in brackets
// is left out.
QString Form1::noPositionText(bool isLong, const QString& month, const QStringList& otherMonths) {
    const QString held = otherMonths.isEmpty()
                             ? QString()
                             : QStringLiteral(" (its %1 %2 in %3)")
                                   .arg(sideWord(isLong),
                                        otherMonths.size() == 1 ? QStringLiteral("position is")
                                                                : QStringLiteral("positions are"),
                                        contractList(otherMonths));
    return QStringLiteral("The account holds no %1 %2 %3 position%4: NO exit orders were sent.")
        .arg(sideWord(isLong), QLatin1String(kSymbol), month, held);
}

QString Form1::coveredText(bool isLong, const QString& month, qint32 position, qint32 covering) {
    // The sign is dropped because the side is already in words: a position of -2 covered by 4
    // orders reads as short, 2 contracts, 4 exit orders.
    return QStringLiteral("The %1 %2 %3 position of %4 is already covered by %5 exit orders (a "
                          "target and a stop per contract): NO exit orders were sent.")
        .arg(sideWord(isLong), QLatin1String(kSymbol), month, contracts(std::abs(position)))
        .arg(covering);
}

qint64 Form1::steadyMillis() {
    // Starts at the first call and is shared by later ones, so a value means something only as a
    // difference from another. Being elapsed time, it does not follow changes to the system's date
    // or time.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

Form1::Form1(OrderDesk& desk, PlatformControl& workstation, QWidget* workstationView,
             std::function<QDate()> today, Millis clickClock, QWidget* parent)
    : QWidget(parent)
    , m_desk(desk)
    , m_workstation(workstation)
    , m_calendar(std::move(today)) // the label says it on the roll day, no box
    , m_clickClock(std::move(clickClock))
    , m_stop(&ticks::isDistance, QLatin1String(ticks::kDistanceWording))
    , m_target(&ticks::isDistance, QLatin1String(ticks::kDistanceWording))
    , m_long(&ticks::isPrice, QLatin1String(ticks::kPriceWording))
    , m_short(&ticks::isPrice, QLatin1String(ticks::kPriceWording)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("ES Harrowick"));
    toolkit::resizeClientInTwips(this, 8355, 3315);

    Label3 = toolkit::makeLabel(this, "Label3", QStringLiteral("Preset Stop"), 480, 120, 975, 255);
    Text3 = makeBox(this, "Text3", QStringLiteral("Preset Stop"), 1680, 120, 615, 285);
    Label4 =
        toolkit::makeLabel(this, "Label4", QStringLiteral("Preset Target"), 3240, 120, 1095, 255);
    Text4 = makeBox(this, "Text4", QStringLiteral("Preset Target"), 4440, 120, 735, 285);
    Workstation1 = toolkit::placeWorkstation1(this, workstationView, 5880, 120, 2175, 375);
    Label1 = toolkit::makeLabel(this, "Label1", QStringLiteral("LONG ENTRY"), 480, 600, 1815, 255);
    Text5 = makeBox(this, "Text5", QStringLiteral("LONG ENTRY"), 480, 960, 1935, 375);
    Label2 =
        toolkit::makeLabel(this, "Label2", QStringLiteral("SHORT ENTRY"), 3240, 600, 1815, 255);
    Text2 = makeBox(this, "Text2", QStringLiteral("SHORT ENTRY"), 3240, 960, 1935, 375);
    // The contract the exits go to, in the free space right of the entries.
    Label5 = toolkit::makeLabel(this, "Label5", QString(), 5400, 600, 2760, 735);
    Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Command1 = toolkit::makeButton(this, "Command1", QStringLiteral("Send LONG Exit Order"), 480,
                                   1440, 1815, 615);
    Command2 = toolkit::makeButton(this, "Command2", QStringLiteral("Send SHORT Exit Order"), 3240,
                                   1440, 1935, 615);
    Command3 = toolkit::makeButton(this, "Command3", QStringLiteral("Reset Entries"), 6000, 1440,
                                   1935, 495);
    Text1 = toolkit::makeControl<toolkit::LogBox>(this, "Text1", 360, 2280, 7575, 855);
    m_announcer = new toolkit::Announcer(this);
    // The numbers do not pair up: the long entry is Text5 under Label1, the short entry Text2
    // under Label2.
    Label3->setBuddy(Text3);
    Label4->setBuddy(Text4);
    Label1->setBuddy(Text5);
    Label2->setBuddy(Text2);

    m_stop.attach(Text3, Label3);
    m_target.attach(Text4, Label4);
    m_long.attach(Text5, Label1);
    m_short.attach(Text2, Label2);
    // Connected before Form_Load() writes the presets, so that "2" and "1.5" reach take() like
    // typed text and become the values in force.
    connect(Text3, &QLineEdit::textChanged, this, [this](const QString& t) { m_stop.take(t); });
    connect(Text4, &QLineEdit::textChanged, this, [this](const QString& t) { m_target.take(t); });
    connect(Text5, &QLineEdit::textChanged, this, [this](const QString& t) { m_long.take(t); });
    connect(Text2, &QLineEdit::textChanged, this, [this](const QString& t) { m_short.take(t); });
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    // The workstation's signals are connected before Form_Load() opens the connection, so its
    // first reports already find their handlers.
    connect(&m_workstation, &PlatformControl::onNextValidId, this,
            &Form1::Workstation1_onNextValidId);
    connect(&m_workstation, &PlatformControl::onOrderStatus, this,
            &Form1::Workstation1_onOrderStatus);
    connect(&m_workstation, &PlatformControl::earlierRunOrders, this,
            &Form1::Workstation1_earlierRunOrders);
    // A venue other than the last one this program saw (live after paper), said
    // once; an overfill of a closing order, said plainly.
    connect(&m_workstation, &PlatformControl::venueChanged, this,
            [this](PlatformControl::Venue previous, PlatformControl::Venue now) {
                showOrderNews(OrderDesk::venueChangeText(previous, now, m_workstation.venueName()));
            });
    connect(&m_workstation, &PlatformControl::orderWarning, this,
            [this](qint32 orderId, qint32 code, const QString& text) {
                if (const QString said = m_desk.warningText(orderId, code, text); !said.isEmpty())
                    showOrderNews(said);
            });
    connect(&m_workstation, &PlatformControl::onPosition, this, &Form1::Workstation1_onPosition);
    connect(&m_workstation, &PlatformControl::onPositionEnd, this,
            &Form1::Workstation1_onPositionEnd);
    // From here the desk writes its lines into Text1, so the box has to exist by now. The function
    // holds this, which is why the destructor must take it back.
    m_desk.attachWindow(&m_workstation,
                        [this](const QString& line) { Text1->appendLogLine(line); });

    // Comes last because it uses the widgets, the connections and the desk's log set up above.
    Form_Load();
}

Form1::~Form1() {
    // The desk outlives the window: it must not write into a window that is gone.
    m_desk.attachWindow(nullptr, {});
}

void Form1::Form_Load() {
    m_workstation.openConnection(QString(), terms::kDefaultPort);
    // Does nothing while the Positions feature is not known; onNextValidId asks again once a
    // connection has begun.
    askForPositions();
    m_desk.initOrderDesk();
    Text1->showMessage(instructionsText());
    Text3->setText(QStringLiteral("2"));
    Text4->setText(QStringLiteral("1.5"));
    // The "0" the entry boxes show is no price: no entry is in force yet.
    m_long.clear();
    m_short.clear();
    // Called for the label alone here; the month it returns is not needed yet.
    contractMonth();
}

// Reads the month and redraws the label in one step, so the contract the user sees is the one a
// pair is planned for. sendExitPair() calls it anew, which picks up a roll that came while the
// window stayed open.
QString Form1::contractMonth() {
    const QString month = m_calendar.currentContractMonth();
    const bool rollsToday = m_calendar.daysToRoll() == 0;
    Label5->setText(
        QStringLiteral("Contract in force: %1 %2\n").arg(QLatin1String(kSymbol), month) +
        (rollsToday ? QStringLiteral("Rolled today: next contract selected")
                    : QStringLiteral("Rolls on %1").arg(m_calendar.rollDateText())));
    return month;
}

void Form1::Command1_Click() {
    sendExitPair(Side::Long);
}

void Form1::Command2_Click() {
    sendExitPair(Side::Short);
}

void Form1::Command3_Click() {
    Text5->setText(QStringLiteral("0"));
    Text2->setText(QStringLiteral("0"));
    // Has to follow the setText() calls, because those pass "0" on to take(). Once cleared, an
    // entry stops a send click until a new price is typed.
    m_long.clear();
    m_short.clear();
}

// Each connection starts with it, before its catch-up and its positions.
void Form1::Workstation1_onNextValidId(qint32 orderId) {
    m_desk.setPlatformNextId(orderId);
    // Opens a new snapshot for this connection; onPosition fills it and onPositionEnd closes it.
    m_positions.beginSnapshot();
    askForPositions(); // the features of this connection are known now
}

void Form1::Workstation1_onPosition(const QString& symbol, const QString& secType,
                                    const QString& expiry, const QString& /*exchange*/,
                                    qint32 position, double avgCost, qint32 closing) {
    // Symbol, security type and expiry form the key. The check before sending and the record of
    // sent exits use the same three, so they meet on the same position; the exchange plays no
    // part.
    m_positions.takePosition({symbol, secType, expiry}, position, avgCost, closing);
}

void Form1::Workstation1_onPositionEnd() {
    m_positions.endSnapshot();
}

void Form1::askForPositions() {
    // Called from loading, from each new connection and from a send click, but the request goes
    // out once. The flag is set only when the feature is there, so a call that comes too early
    // does not use it up.
    if (m_positionsAsked || !m_workstation.hasFeature(PlatformControl::Feature::Positions))
        return;
    m_positionsAsked = true;
    m_workstation.reqPositions();
}

// An empty text means the pair may go; anything else is the refusal to show. The month comes from
// the caller, so the position checked is the one the pair was planned for.
QString Form1::positionRefusal(Side side, const QString& month) {
    const bool isLong = side == Side::Long;
    const PositionBook::Verdict verdict =
        m_positions.check({QLatin1String(kSymbol), QLatin1String(kSecType), month},
                          isLong ? PositionBook::Side::Long : PositionBook::Side::Short);
    switch (verdict.kind) {
    case PositionBook::Verdict::Kind::Allowed:
        return QString();
    case PositionBook::Verdict::Kind::NotKnown:
        return positionsNotKnownText();
    case PositionBook::Verdict::Kind::NoPosition:
        return noPositionText(isLong, month, verdict.otherMonths);
    case PositionBook::Verdict::Kind::Covered:
        return coveredText(isLong, month, verdict.position, verdict.covering);
    }
    return QString();
}

// Pomeral watches no fills; it only tells when the workstation refused one of its exits.
void Form1::Workstation1_onOrderStatus(qint32 orderId, const QString& status, qint32 filled,
                                       qint32 /*remaining*/, float avgFillPrice) {
    // The desk sees the report first; if it answers false, neither the positions nor the log are
    // touched.
    if (!m_desk.takeStatus(orderId, status, filled))
        return;
    // Done before a replacement is recorded below, so the lost order is taken out before the new
    // one is counted for the same position.
    if (terms::isGone(status))
        m_positions.orderGone(orderId); // no position will ever count it
    // An exit that never reached the workstation goes again once.
    const OrderDesk::Problem problem =
        m_desk.takeProblem(orderId, status, m_workstation.orderReason(orderId));
    // The new exit covers the position the lost one was for.
    if (const std::optional<OrderTicket> lost = m_desk.ticketOf(orderId);
        problem.replacement && problem.replacement->orderId && lost)
        m_positions.exitsSent({lost->symbol, lost->secType, lost->expiry},
                              {*problem.replacement->orderId});
    // An empty text means the desk has nothing to tell about this status, as with ordinary
    // progress.
    if (!problem.text.isEmpty())
        showOrderNews(problem.text);
    // A filled exit shows nowhere but the workstation: the user hears of it.
    if (const std::optional<OrderTicket> ticket = m_desk.ticketOf(orderId);
        ticket && terms::parseOrderStatus(status) == terms::OrderStatus::Filled)
        m_announcer->announce(exitFilledText(orderId, *ticket, static_cast<double>(avgFillPrice)));
}

// News goes both to the log and to the announcer. The note on a held pair and the list of earlier
// orders use the log alone.
void Form1::showOrderNews(const QString& text) {
    Text1->showMessage(text);
    m_announcer->announce(text);
}

// Orders of the session an earlier run left working: named once.
void Form1::Workstation1_earlierRunOrders(const QList<qint32>& orderIds) {
    // An empty list does not use up the one showing, as the flag is set only when there are orders
    // to name.
    if (m_earlierRunNamed || orderIds.isEmpty())
        return;
    m_earlierRunNamed = true;
    Text1->showMessage(OrderDesk::earlierRunText(orderIds));
}

// Each check returns before anything is sent, and the time of the click is kept only for a pair
// that went through. A refused click can therefore be repeated at once, without waiting out the
// double-click interval.
void Form1::sendExitPair(Side side) {
    const bool isLong = side == Side::Long;
    const qint64 now = m_clickClock();
    // With an interval of 400 ms, a pair sent at 10000 makes a click on the same side at 10250
    // count as a bounce, while one at 10400 is a new order. The other side's button is not held
    // back.
    if (m_lastSent && m_lastSent->side == side &&
        now - m_lastSent->at < QApplication::doubleClickInterval())
        return; // the same click, bouncing: its pair is out already

    const toolkit::BoxValue& entryBox = isLong ? m_long : m_short;
    // True after loading and after Reset Entries, when the box shows "0" but no price stands
    // behind it.
    if (entryBox.isCleared()) {
        showOrderNews(QStringLiteral("There is no %1 price in force: type the price the "
                                     "position was entered at. NO exit orders were sent.")
                          .arg(sideCaption(isLong)));
        return;
    }
    // Every box the pair is made from must show the value in force: a kept
    // value behind a refused text is not what the user sees.
    if (const QString refusal = toolkit::BoxValue::refusalText({&m_stop, &m_target, &entryBox});
        !refusal.isEmpty()) {
        showOrderNews(refusal);
        return;
    }
    // Read once and used for the plan, the position check and the record of sent exits, so the
    // three agree even if the date changes in between.
    const QString month = contractMonth();
    // Planning sends nothing; it gives either a pair or the reason there is none. The entry price
    // is taken with *, which relies on the cleared and refusal checks above.
    const OrderDesk::ExitPlan plan = OrderDesk::planExitPair(
        isLong ? OrderDesk::Side::Long : OrderDesk::Side::Short,
        {QLatin1String(kSymbol), kSecType, month, kExchange}, *entryBox.value(), targetOffset(),
        stopOffset(), sideCaption(isLong));
    if (!plan.pair) {
        showOrderNews(plan.refusal + QStringLiteral(": NO exit orders were sent."));
        return;
    }
    // Without this feature the pair goes out unchecked and is not recorded in m_positions. When
    // the desk already has a reason to refuse, the position check is skipped and the desk's own
    // answer below is shown.
    const bool checkPositions = m_workstation.hasFeature(PlatformControl::Feature::Positions);
    // A pair that cannot go out says why first: with the link down, the
    // positions last seen are no ground to refuse on.
    if (checkPositions && !m_desk.refusalFor(2, true)) {
        askForPositions(); // not asked yet if no connection began since they were listed
        // A request made just above is answered later through signals, so this click may still be
        // refused as not known, and a later one judged on the positions.
        if (const QString refusal = positionRefusal(side, month); !refusal.isEmpty()) {
            showOrderNews(refusal);
            return;
        }
    }
    const OrderDesk::PairResult pair = m_desk.sendExitPair(*plan.pair);
    if (pair.sent()) {
        // Holds the time read when the click began, not the time sending ended. A held pair counts
        // as sent too: it has its order ids and will go out, so a repeated click must not make
        // another.
        m_lastSent = SentClick{side, now};
        if (pair.held)
            Text1->showMessage(
                QStringLiteral("The link to the workstation is not answering: the %1 exit pair "
                               "(target order %2, stop order %3) is held and goes out as soon as "
                               "it answers; its lines follow then.")
                    .arg(sideCaption(isLong))
                    .arg(pair.targetId)
                    .arg(pair.stopId));
        // Recorded now rather than when the workstation reports the orders, so the next click is
        // already judged with these two in place.
        if (checkPositions)
            m_positions.exitsSent({QLatin1String(kSymbol), QLatin1String(kSecType), month},
                                  {pair.targetId, pair.stopId});
        return;
    }
    // The refusal is read without a test, since a pair that was not sent carries one.
    switch (*pair.refusal) {
    // This case and the full log have texts of their own because the user must restart to go on;
    // other refusals take the desk's wording.
    case OrderDesk::Refusal::GroupsUsedUp:
        showOrderNews(groupsUsedUpText());
        break;
    case OrderDesk::Refusal::LogFull:
        showOrderNews(logFullText());
        break;
    default: {
        QString reason = OrderDesk::reasonText(*pair.refusal);
        // The reason opens the message, so its first letter is raised. This needs a text of at
        // least one character.
        reason[0] = reason[0].toUpper();
        showOrderNews(reason + QStringLiteral(": NO exit orders were sent."));
        break;
    }
    }
}

} // namespace pomeral
