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
#include "toolkit/prompts.h"
#include "toolkit/twips.h"

#include <QComboBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <utility>

using orderdesk::ExitPair;
using orderdesk::OrderDesk;
using orderdesk::OrderTicket;
using orderdesk::PlatformControl;
namespace ticks = orderdesk::ticks;

namespace velquor {

namespace {

using toolkit::makeButton;
using toolkit::makeControl;
using toolkit::makeLabel;

const QString kSecType = terms::kFuture;
const QString kExchange = terms::kFuturesExchange;

// Wide enough for the widest price of NQ ("25000.75") at 96, 144 and 192 DPI.
constexpr int kFigureWidth = 975;

QLineEdit* makeFigureBox(QWidget* parent, const char* name, const QString& accessibleName, int left,
                         int top) {
    auto* box = makeControl<QLineEdit>(parent, name, left, top, kFigureWidth, 375);
    box->setReadOnly(true);
    box->setText(QStringLiteral("0"));
    box->setAccessibleName(accessibleName);
    return box;
}

// An editable list that takes exactly what is typed: no inline completion, and
// Enter never adds the typed text to the list.
QComboBox* makeDistanceList(QWidget* parent, const char* name, const QString& accessibleName,
                            const QStringList& items, int left, int top) {
    auto* combo = makeControl<QComboBox>(parent, name, left, top, 1215, 315);
    combo->setEditable(true);
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    combo->setAccessibleName(accessibleName);
    combo->lineEdit()->setAccessibleName(accessibleName);
    return combo;
}

QString sideName(bool isLong) {
    return isLong ? QStringLiteral("Long") : QStringLiteral("Short");
}

// The entry as its button names it.
QString entryName(bool isLong) {
    return isLong ? QStringLiteral("Buy market order") : QStringLiteral("Short market order");
}

QString capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString unprotectedFillText(bool isLong, double fill, const QString& reason) {
    return QStringLiteral("The %1 entry filled at %2, but NO target or stop was sent: %3. "
                          "The filled position has no target or stop - protect it manually in the "
                          "workstation.")
        .arg(sideName(isLong), toolkit::formatPrice(fill), reason);
}

QString unusableFillText(bool isLong, qint32 orderId, const QString& status, double fill) {
    return QStringLiteral("The workstation reported the %1 entry (order %2) as %3 with 1 filled "
                          "at %4: NO target or stop was sent. The position may be open without a "
                          "target or stop - check it in the workstation and protect it there.")
        .arg(sideName(isLong))
        .arg(orderId)
        .arg(status, toolkit::formatPrice(fill));
}

// The entry will not work: the desk's sentence for a refusal, then what it
// means for a position.
QString entryGoneText(bool isLong, qint32 orderId, const QString& status, const QString& problem) {
    const QString what =
        problem.isEmpty()
            ? QStringLiteral("The %1 (order %2) was cancelled.").arg(entryName(isLong)).arg(orderId)
            : problem;
    return what + QLatin1Char(' ') + OrderDesk::unfilledEntryText(status);
}

bool isBuy(const QString& action) {
    return action == QLatin1String("BUY");
}

QString abandonedFillText(qint32 orderId, const QString& action, double fill) {
    return QStringLiteral("The %1 entry sent before RESET (order %2) was reported filled at %3: "
                          "NO target or stop was sent for it. That position has no target or stop "
                          "- protect it manually in the workstation.")
        .arg(sideName(isBuy(action)))
        .arg(orderId)
        .arg(toolkit::formatPrice(fill));
}

QString abandonedExitsText(qint32 orderId, const QString& action, double fill,
                           const OrderDesk::PairResult& exits) {
    return QStringLiteral("The %1 entry sent before RESET (order %2) was reported filled at %3. "
                          "The workstation placed its target (order %4) and stop (order %5) with "
                          "it: they are in the log.")
        .arg(sideName(isBuy(action)))
        .arg(orderId)
        .arg(toolkit::formatPrice(fill))
        .arg(exits.targetId)
        .arg(exits.stopId);
}

// A filled quantity the entry cannot have.
QString impossibleFillText(bool isLong, qint32 orderId, qint32 filled, qint32 quantity) {
    return QStringLiteral("The workstation reported the %1 entry (order %2) with %3 filled of %4, "
                          "which cannot be right: NO target or stop was logged for it. The "
                          "position may be open without a target or stop - check it in the "
                          "workstation and protect it there.")
        .arg(sideName(isLong))
        .arg(orderId)
        .arg(filled)
        .arg(quantity);
}

QString farFillText(bool isLong, qint32 orderId, double fill, const QString& market) {
    return QStringLiteral("The workstation reported the %1 entry (order %2) filled at %3, far "
                          "from the market (%4): NO target or stop was sent. The position may be "
                          "open without a target or stop - check it in the workstation and "
                          "protect it there.")
        .arg(sideName(isLong))
        .arg(orderId)
        .arg(toolkit::formatPrice(fill), market);
}

QString uncheckedFillText(double fill, const QString& symbol) {
    return QStringLiteral("The fill at %1 could not be checked against the market: no live bid "
                          "or ask of %2 came in the last minute. Check the fill and its target "
                          "and stop in the workstation.")
        .arg(toolkit::formatPrice(fill),
             symbol.isEmpty() ? QStringLiteral("the contract") : symbol);
}

// A fill whose target and stop went out at once, as it is announced.
QString exitsSentText(bool isLong, double fill, const OrderDesk::PairResult& pair) {
    return QStringLiteral("The %1 entry filled at %2. Its target (order %3) and stop (order %4) "
                          "were sent.")
        .arg(sideName(isLong), toolkit::formatPrice(fill))
        .arg(pair.targetId)
        .arg(pair.stopId);
}

// A fill whose target and stop the workstation placed with it, as it is announced.
QString exitsPlacedText(bool isLong, double fill,
                        const std::optional<OrderDesk::PairResult>& pair) {
    const QString filled = QStringLiteral("The %1 entry filled at %2.")
                               .arg(sideName(isLong), toolkit::formatPrice(fill));
    if (!pair)
        return filled;
    return filled + QStringLiteral(" The workstation placed its target (order %1) and stop "
                                   "(order %2).")
                        .arg(pair->targetId)
                        .arg(pair->stopId);
}

// A target or a stop filled, as it is announced.
QString exitFilledText(qint32 orderId, const OrderTicket& ticket, double fill) {
    return QStringLiteral("Filled: %1 at %2.")
        .arg(OrderDesk::describe(orderId, ticket), toolkit::formatPrice(fill));
}

QString heldExitsText(bool isLong, double fill, const OrderDesk::PairResult& pair) {
    return QStringLiteral("The %1 entry filled at %2. Its target (order %3) and stop (order %4) "
                          "are held until the link answers: they go out then, and their lines "
                          "follow.")
        .arg(sideName(isLong), toolkit::formatPrice(fill))
        .arg(pair.targetId)
        .arg(pair.stopId);
}

QString lateClickText(bool isLong, qint64 ageMs, qint64 limitMs) {
    return QStringLiteral("The %1 was NOT sent: the click was %2 ms old when the window could take "
                          "it, older than the workstation's late limit of %3 ms. Click again if "
                          "you still want it.")
        .arg(entryName(isLong))
        .arg(ageMs)
        .arg(limitMs);
}

// The statuses the workstation and its control report.
bool isKnownStatus(const QString& status) {
    return terms::parseOrderStatus(status).has_value();
}

// Velquor trades one contract per entry.
constexpr qint32 kEntryQuantity = 1;

} // namespace

QString Form1::startupText() {
    return QStringLiteral(
        "Cancel unfilled orders manually in the workstation, then press RESET.\r\n"
        "Choose whether you want to trade NQ or ES first.");
}

QString Form1::longPendingText() {
    return QStringLiteral("You still have a live unfilled Long Market Order !!");
}

QString Form1::shortPendingText() {
    return QStringLiteral("You still have a live unfilled Short Market Order !!");
}

QString Form1::resetText() {
    return QStringLiteral("Warning: Make sure all live unfilled orders are cancelled.");
}

Form1::Clocks Form1::systemClocks() {
    return {&QDateTime::currentMSecsSinceEpoch, [] {
                // The clock X servers stamp input events with.
                return static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
            }};
}

Form1::Form1(OrderDesk& desk, PlatformControl& workstation, QWidget* workstationView,
             toolkit::Prompts& prompts, std::function<QDate()> today, QWidget* parent)
    : QWidget(parent)
    , m_desk(desk)
    , m_workstation(workstation)
    , m_calendar(std::move(today), [&prompts](const QString& text) { prompts.notice(text); })
    , m_stop(&ticks::isDistance, QLatin1String(ticks::kDistanceWording))
    , m_target(&ticks::isDistance, QLatin1String(ticks::kDistanceWording)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Brenvask for ES and NQ"));
    toolkit::resizeClientInTwips(this, 7905, 5190);
    buildControls(workstationView);
    m_announcer->setBeep([&prompts] { prompts.beep(); });
    m_desk.attachWindow(&m_workstation,
                        [this](const QString& line) { Text1->appendLogLine(line); });
    connectHandlers();
    Form_Load();
}

Form1::~Form1() {
    // The desk outlives the window: it must not write into a window that is gone.
    m_desk.attachWindow(nullptr, {});
}

void Form1::buildControls(QWidget* workstationView) {
    Option1 = makeControl<QRadioButton>(this, "Option1", 480, 480, 1215, 255);
    Option1->setText(QStringLiteral("ES"));
    Option2 = makeControl<QRadioButton>(this, "Option2", 1920, 480, 1215, 255);
    Option2->setText(QStringLiteral("NQ"));
    Label10 =
        makeLabel(this, "Label10", QStringLiteral("Current Contract Month"), 3600, 480, 1935, 255);
    Label5 = makeLabel(this, "Label5", QString(), 5880, 480, 1095, 255);
    // The caption names the month it shows (labelled-by), and the month's name
    // says the month with its caption: a screen reader reading either hears both.
    Label10->setBuddy(Label5);
    Command4 = makeButton(this, "Command4", QStringLiteral("Buy At MARKET"), 240, 1200, 1575, 735);
    Command5 =
        makeButton(this, "Command5", QStringLiteral("Short At MARKET"), 2040, 1200, 1575, 735);
    Label3 = makeLabel(this, "Label3", QStringLiteral("Preset Stop"), 4200, 1200, 975, 255);
    Combo1 =
        makeDistanceList(this, "Combo1", QStringLiteral("Preset Stop"),
                         {QStringLiteral("1.00"), QStringLiteral("1.50"), QStringLiteral("2.00"),
                          QStringLiteral("2.50"), QStringLiteral("3.00"), QStringLiteral("4.00"),
                          QStringLiteral("5.00")},
                         5400, 1200);
    Label3->setBuddy(Combo1);
    Label4 = makeLabel(this, "Label4", QStringLiteral("Preset Target"), 4200, 1560, 1095, 255);
    Combo2 =
        makeDistanceList(this, "Combo2", QStringLiteral("Preset Target"),
                         {QStringLiteral("0.50"), QStringLiteral("0.75"), QStringLiteral("1.00"),
                          QStringLiteral("1.25"), QStringLiteral("1.50"), QStringLiteral("2.00"),
                          QStringLiteral("2.50"), QStringLiteral("3.00"), QStringLiteral("4.00"),
                          QStringLiteral("5.00"), QStringLiteral("10.00")},
                         5400, 1560);
    Label4->setBuddy(Combo2);
    Label6 = makeLabel(this, "Label6", QStringLiteral("Last Fill"), 6840, 1080, 975, 255);
    Text9 = makeFigureBox(this, "Text9", QStringLiteral("Last Fill"), 6840, 1440);
    Text1 = makeControl<toolkit::LogBox>(this, "Text1", 120, 2160, 7575, 855);
    Command8 =
        makeButton(this, "Command8", QStringLiteral("Request Mkt Data"), 120, 3360, 1455, 495);
    Command9 =
        makeButton(this, "Command9", QStringLiteral("Cancel Mkt Data"), 1920, 3360, 1335, 495);
    Label1 = makeLabel(this, "Label1", QStringLiteral("Bid"), 3600, 3120, 615, 255);
    Label2 = makeLabel(this, "Label2", QStringLiteral("Ask"), 4680, 3120, 615, 255);
    Label7 = makeLabel(this, "Label7", QStringLiteral("Last"), 5760, 3120, 615, 255);
    Text3 = makeFigureBox(this, "Text3", QStringLiteral("Bid"), 3600, 3480);
    Text4 = makeFigureBox(this, "Text4", QStringLiteral("Ask"), 4680, 3480);
    Text8 = makeFigureBox(this, "Text8", QStringLiteral("Last"), 5760, 3480);
    Label9 = makeLabel(this, "Label9",
                       QStringLiteral("Cancel live unfilled orders in the workstation, then "
                                      "press =>"),
                       120, 4200, 4695, 255);
    Command7 = makeButton(this, "Command7", QStringLiteral("RESET"), 5040, 4080, 1455, 495);
    Label8 = makeLabel(this, "Label8", QStringLiteral("Mkt Data"), 6600, 4200, 1215, 255);

    Workstation1 = toolkit::placeWorkstation1(this, workstationView, 120, 4680, 2055, 375);
    // Each figure is named by the caption above it.
    Label6->setBuddy(Text9);
    Label1->setBuddy(Text3);
    Label2->setBuddy(Text4);
    Label7->setBuddy(Text8);
    m_announcer = new toolkit::Announcer(this);

    m_stop.attach(Combo1, Label3);
    m_target.attach(Combo2, Label4);
}

void Form1::connectHandlers() {
    connect(Option1, &QRadioButton::toggled, this, &Form1::Option1_Click);
    connect(Option2, &QRadioButton::toggled, this, &Form1::Option2_Click);
    connect(Command4, &QPushButton::clicked, this, &Form1::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &Form1::Command5_Click);
    connect(Command7, &QPushButton::clicked, this, &Form1::Command7_Click);
    connect(Command8, &QPushButton::clicked, this, &Form1::Command8_Click);
    connect(Command9, &QPushButton::clicked, this, &Form1::Command9_Click);
    connect(Combo1, &QComboBox::textActivated, this, &Form1::Combo1_Click);
    connect(Combo1, &QComboBox::editTextChanged, this, &Form1::Combo1_Change);
    connect(Combo2, &QComboBox::textActivated, this, &Form1::Combo2_Click);
    connect(Combo2, &QComboBox::editTextChanged, this, &Form1::Combo2_Change);
    connect(&m_workstation, &PlatformControl::onOrderStatus, this,
            &Form1::Workstation1_onOrderStatus);
    connect(&m_workstation, &PlatformControl::onPriceTick, this, &Form1::Workstation1_onPriceTick);
    connect(&m_workstation, &PlatformControl::onNextValidId, this,
            &Form1::Workstation1_onNextValidId);
    connect(&m_workstation, &PlatformControl::quotesLiveChanged, this,
            &Form1::Workstation1_quotesLiveChanged);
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
    // The moment the user asked for an entry: the input event's own time.
    Command4->installEventFilter(this);
    Command5->installEventFilter(this);
}

void Form1::Form_Load() {
    m_workstation.openConnection(QString(), kPort);
    m_workstation.postConnectRequest();
    m_desk.initOrderDesk();
    Text1->showMessage(startupText());
    m_longEntry.reset();
    m_shortEntry.reset();
    // Each assignment counts as an edit, so both distances become 2.
    Combo1->setEditText(QStringLiteral("2"));
    Combo2->setEditText(QStringLiteral("2"));
    showContractMonth(m_calendar.currentContractMonth());
    m_quoteRequest.tickerId = kQuoteTickerId;
    m_quoteRequest.symbol = m_tradeSymbol;
    m_quoteRequest.secType = kSecType;
    m_quoteRequest.expiry = m_calendar.currentContractMonth();
    m_quoteRequest.strike = 0;
    m_quoteRequest.right = QString();
    m_quoteRequest.exchange = kExchange;
    m_quoteRequest.currency = QString();
    if (!m_workstation.quotesLive())
        markQuotesStale();
    reqMarketData();
}

void Form1::showContractMonth(const QString& month) {
    Label5->setText(month);
    Label5->setAccessibleName(Label10->text() + QLatin1Char(' ') + month);
}

void Form1::showOrderNews(const QString& text) {
    Text1->showMessage(text);
    m_announcer->announce(text);
}

void Form1::reqMarketData() {
    const QuoteRequest& q = m_quoteRequest;
    m_workstation.subscribeQuotes(q.tickerId, q.symbol, q.secType, q.expiry,
                                  static_cast<float>(q.strike), q.right, q.exchange, q.currency);
}

// Option buttons report a choice when they become selected, by mouse or keys.
void Form1::Option1_Click(bool checked) {
    if (checked)
        chooseSymbol(QStringLiteral("ES"));
}

void Form1::Option2_Click(bool checked) {
    if (checked)
        chooseSymbol(QStringLiteral("NQ"));
}

void Form1::chooseSymbol(const QString& symbol) {
    m_workstation.unsubscribeQuotes(kQuoteTickerId);
    m_tradeSymbol = symbol;
    m_quoteRequest.symbol = symbol;
    Label8->setText(QStringLiteral("Live %1 Data").arg(symbol));
    Text1->showMessage(QStringLiteral("You have chosen %1 for trading. The current contract rolls "
                                      "on:  %2  -  %3  Days Left\r\n\r\nDouble-check your preset "
                                      "stop and target.")
                           .arg(symbol, m_calendar.rollDateText())
                           .arg(m_calendar.daysToRoll()));
    reqMarketData();
}

void Form1::Command8_Click() {
    reqMarketData();
}

void Form1::Command9_Click() {
    m_workstation.unsubscribeQuotes(kQuoteTickerId);
    Label8->setText(QStringLiteral("No Data"));
}

// A distance is a positive whole number of ticks; anything else keeps the one
// in force for when the list shows a good one again, and blocks the entries.
void Form1::Combo1_Click(const QString& text) {
    m_stop.take(text);
}
void Form1::Combo1_Change(const QString& text) {
    m_stop.take(text);
}
void Form1::Combo2_Click(const QString& text) {
    m_target.take(text);
}
void Form1::Combo2_Change(const QString& text) {
    m_target.take(text);
}

void Form1::Command4_Click() {
    sendEntry(Side::Long);
}
void Form1::Command5_Click() {
    sendEntry(Side::Short);
}

std::optional<Form1::PendingEntry>& Form1::pendingEntry(Side side) {
    return side == Side::Long ? m_longEntry : m_shortEntry;
}

// Entry buttons: a mouse release, or a key press of space or Enter, stamps
// the click the button is about to report. The stamp lives only while that
// event (for a key, until its release) is handled.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Command4 || watched == Command5) {
        switch (event->type()) {
        case QEvent::MouseButtonRelease:
            noteInputTime(static_cast<quint32>(static_cast<QMouseEvent*>(event)->timestamp()),
                          true);
            break;
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() &&
                (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                 key->key() == Qt::Key_Enter))
                noteInputTime(static_cast<quint32>(key->timestamp()), false);
            break;
        }
        case QEvent::KeyRelease:
        case QEvent::FocusOut:
            clearInputTimeSoon();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::noteInputTime(quint32 timestamp, bool clearAfterThisEvent) {
    m_inputTimestamp = timestamp;
    ++m_inputToken;
    if (clearAfterThisEvent)
        clearInputTimeSoon();
}

// Once the event being delivered is handled: a later click without an event
// of its own must not take this one's time.
void Form1::clearInputTimeSoon() {
    QMetaObject::invokeMethod(
        this,
        [this, token = m_inputToken] {
            if (m_inputToken == token)
                m_inputTimestamp.reset();
        },
        Qt::QueuedConnection);
}

qint64 Form1::takeInputAge() {
    const std::optional<quint32> timestamp = std::exchange(m_inputTimestamp, std::nullopt);
    if (!timestamp)
        return 0;
    // Both count ms modulo 2^32: the difference wraps the same way.
    const quint32 now = static_cast<quint32>(m_clocks.monotonicMs());
    const qint64 age = static_cast<qint64>(static_cast<quint32>(now - *timestamp));
    return age <= kMaxInputAgeMs ? age : 0;
}

void Form1::showEntryRefusal(bool isLong, OrderDesk::Refusal refusal) {
    switch (refusal) {
    case OrderDesk::Refusal::LogFull:
        showOrderNews(QStringLiteral("%1 Market Order NOT sent: the trade log has no room "
                                     "left for its target and stop.")
                          .arg(sideName(isLong)));
        break;
    case OrderDesk::Refusal::IdsUsedUp:
        showOrderNews(QStringLiteral("%1 Market Order NOT sent: the workstation's order "
                                     "ids would run out before its target and stop.")
                          .arg(sideName(isLong)));
        break;
    default:
        showOrderNews(QStringLiteral("%1: the %2 was NOT sent.")
                          .arg(capitalised(OrderDesk::reasonText(refusal)), entryName(isLong)));
        break;
    }
}

void Form1::sendEntry(Side side) {
    const bool isLong = side == Side::Long;
    const qint64 age = takeInputAge();
    if (pendingEntry(side)) {
        showOrderNews(isLong ? longPendingText() : shortPendingText());
        return;
    }
    // The entry's exits use both distances: each list must show the one in force.
    if (const QString refusal = toolkit::BoxValue::refusalText({&m_stop, &m_target});
        !refusal.isEmpty()) {
        showOrderNews(refusal);
        return;
    }
    // The workstation would reject an entry this old; the user must decide afresh.
    if (const qint64 limit = m_workstation.lateLimitMs(); limit > 0 && age > limit) {
        showOrderNews(lateClickText(isLong, age, limit));
        return;
    }
    const bool carriesExits = m_workstation.hasFeature(PlatformControl::Feature::AttachedExits);
    // Never open a position whose exits could not follow: the log must have
    // room for this entry, its pair and the pair of the other side's pending
    // entry (unless that pair rides with its entry, which keeps its room).
    const std::optional<PendingEntry>& other = isLong ? m_shortEntry : m_longEntry;
    const int orders = 3 + (other && !other->carriesExits ? 2 : 0);
    if (const auto refusal = m_desk.refusalFor(orders)) {
        showEntryRefusal(isLong, *refusal);
        return;
    }
    m_workstation.setOrderGroup(std::nullopt); // entries belong to no group
    const QString expiry = m_calendar.currentContractMonth();
    const OrderTicket ticket{isLong ? QStringLiteral("BUY") : QStringLiteral("SELL"),
                             kEntryQuantity,
                             m_tradeSymbol,
                             kSecType,
                             expiry,
                             0,
                             QString(),
                             kExchange,
                             QString(),
                             QStringLiteral("MKT"),
                             0,
                             0};
    OrderDesk::OrderOptions options;
    options.madeAtMs = m_clocks.wallMs() - age;
    const OrderDesk::SendResult sent =
        carriesExits ? m_desk.sendEntryWithExits(ticket, targetOffset(), stopOffset(), options)
                     : m_desk.sendOrder(ticket, options);
    if (!sent.sent()) {
        showEntryRefusal(isLong, *sent.refusal);
        return; // an entry that did not go out has no fill to wait for
    }
    pendingEntry(side) = PendingEntry{*sent.orderId, m_tradeSymbol, expiry, carriesExits};
}

void Form1::Command7_Click() {
    Text1->showMessage(resetText());
    // Their fills, should they come, must not pass unnoticed.
    for (const std::optional<PendingEntry>* entry : {&m_longEntry, &m_shortEntry})
        if (*entry)
            m_abandonedEntries.insert((*entry)->orderId);
    m_longEntry.reset();
    m_shortEntry.reset();
}

// Only news about the window's own orders counts: a report repeated by a
// reconnection's catch-up, or about another program's order, changes nothing;
// nor does a status no workstation reports.
void Form1::Workstation1_onOrderStatus(qint32 orderId, const QString& status, qint32 filled,
                                       qint32 /*remaining*/, float avgFillPrice) {
    if (!isKnownStatus(status) || !m_desk.takeStatus(orderId, status, filled))
        return;
    if (m_longEntry && m_longEntry->orderId == orderId)
        entryStatus(Side::Long, status, filled, avgFillPrice);
    else if (m_shortEntry && m_shortEntry->orderId == orderId)
        entryStatus(Side::Short, status, filled, avgFillPrice);
    else if (m_abandonedEntries.contains(orderId))
        abandonedEntryStatus(orderId, status, filled, avgFillPrice);
    else {
        showProblem(orderId, status);
        announceExitFill(orderId, status, avgFillPrice);
    }
}

// A target or a stop that filled shows nowhere but the workstation: the user
// hears of it.
void Form1::announceExitFill(qint32 orderId, const QString& status, float avgFillPrice) {
    if (terms::parseOrderStatus(status) != terms::OrderStatus::Filled)
        return;
    const std::optional<OrderTicket> ticket = m_desk.ticketOf(orderId);
    if (ticket && ticket->orderType != QLatin1String("MKT"))
        m_announcer->announce(exitFilledText(orderId, *ticket, static_cast<double>(avgFillPrice)));
}

// A refused or lost order of the window's: an exit that never reached the
// workstation goes again once, and the desk says what became of it.
void Form1::showProblem(qint32 orderId, const QString& status) {
    if (const QString text =
            m_desk.takeProblem(orderId, status, m_workstation.orderReason(orderId)).text;
        !text.isEmpty())
        showOrderNews(text);
}

// The pending entry's own report. Exits only for a fill of 1 at a price that
// can be traded and lies near the market, reported by a status under which
// the order still works.
void Form1::entryStatus(Side side, const QString& status, qint32 filled, float avgFillPrice) {
    const bool isLong = side == Side::Long;
    const PendingEntry entry = *pendingEntry(side);
    if (entry.carriesExits) {
        entryCarryingExitsStatus(side, status, filled, avgFillPrice);
        return;
    }
    const bool gone = terms::isGone(status);
    if (filled < 0 || filled > kEntryQuantity) {
        // Whatever the truth, a position may be open: the side stays pending
        // until the user has looked and pressed RESET.
        showOrderNews(impossibleFillText(isLong, entry.orderId, filled, kEntryQuantity));
        return;
    }
    if (filled == 0) {
        if (!gone)
            return; // submitted, still working
        pendingEntry(side).reset();
        showOrderNews(entryGoneText(
            isLong, entry.orderId, status,
            m_desk.problemText(entry.orderId, status, m_workstation.orderReason(entry.orderId))));
        return;
    }
    const double fill = static_cast<double>(avgFillPrice);
    const OrderDesk::ExitPlan plan =
        OrderDesk::planExitPair(isLong ? OrderDesk::Side::Long : OrderDesk::Side::Short,
                                {entry.symbol, kSecType, entry.expiry, kExchange}, fill,
                                targetOffset(), stopOffset(), QStringLiteral("fill"));
    if (gone || !plan.pair) {
        showOrderNews(unusableFillText(isLong, entry.orderId, status, fill));
        return;
    }
    const std::optional<std::pair<double, double>> band = marketBand(entry.symbol);
    if (band && (fill < band->first || fill > band->second)) {
        const LiveMarket& market = m_liveMarkets[entry.symbol];
        QStringList quotes;
        for (const auto& [name, quote] : {std::pair{QStringLiteral("bid"), market.bid},
                                          std::pair{QStringLiteral("ask"), market.ask}})
            if (quote)
                quotes << name + QLatin1Char(' ') + toolkit::formatPrice(quote->price);
        showOrderNews(
            farFillText(isLong, entry.orderId, fill,
                        quotes.join(QStringLiteral(", ")) + QStringLiteral(" in the last minute")));
        return;
    }
    placeExitPair(side, fill, *plan.pair, band ? QString() : uncheckedFillText(fill, entry.symbol));
}

// The entry's exits ride with it: the workstation placed them at the fill,
// so the window logs them as they are; an entry that ends unfilled has none.
void Form1::entryCarryingExitsStatus(Side side, const QString& status, qint32 filled,
                                     float avgFillPrice) {
    const bool isLong = side == Side::Long;
    const PendingEntry entry = *pendingEntry(side);
    const bool gone = terms::isGone(status);
    if (filled < 0 || filled > kEntryQuantity) {
        showOrderNews(impossibleFillText(isLong, entry.orderId, filled, kEntryQuantity));
        return;
    }
    if (filled == 0) {
        if (!gone)
            return;
        pendingEntry(side).reset();
        m_desk.dropAttachedExits(entry.orderId);
        showOrderNews(entryGoneText(
            isLong, entry.orderId, status,
            m_desk.problemText(entry.orderId, status, m_workstation.orderReason(entry.orderId))));
        return;
    }
    if (filled < kEntryQuantity && !gone)
        return; // partly filled and still working: the exits come when it is done
    pendingEntry(side).reset();
    const double fill = static_cast<double>(avgFillPrice);
    const std::optional<OrderDesk::PairResult> exits =
        m_desk.logAttachedExits(entry.orderId, fill, filled);
    showLastFill(fill);
    m_announcer->announce(exitsPlacedText(isLong, fill, exits));
}

void Form1::showLastFill(double fill) {
    // Shown once the handler has returned, like the log lines: the link sends
    // what the handler asked for then, and it must not wait for the box.
    QMetaObject::invokeMethod(
        this, [this, shown = toolkit::formatPrice(fill)] { Text9->setText(shown); },
        Qt::QueuedConnection);
}

std::optional<std::pair<double, double>> Form1::marketBand(const QString& symbol) const {
    const auto found = m_liveMarkets.constFind(symbol);
    if (found == m_liveMarkets.cend())
        return std::nullopt;
    const qint64 now = m_clocks.monotonicMs();
    QList<double> prices;
    for (const std::optional<LiveQuote>& quote : {found->bid, found->ask})
        if (quote && now - quote->atMs <= kQuoteAgeMs)
            prices << quote->price;
    if (prices.isEmpty())
        return std::nullopt;
    const auto [low, high] = std::minmax_element(prices.cbegin(), prices.cend());
    return std::pair{0.9 * *low, 1.1 * *high};
}

void Form1::placeExitPair(Side side, double fill, const ExitPair& exits, const QString& checkNote) {
    const bool isLong = side == Side::Long;
    // The entry is handled now, whatever follows: a further report places nothing.
    pendingEntry(side).reset();
    const OrderDesk::PairResult pair = m_desk.sendExitPair(exits);
    showLastFill(fill);
    if (!pair.sent()) {
        showOrderNews(unprotectedFillText(isLong, fill, OrderDesk::reasonText(*pair.refusal)));
        return;
    }
    QStringList said;
    if (pair.held)
        said << heldExitsText(isLong, fill, pair);
    if (!checkNote.isEmpty())
        said << checkNote;
    if (!said.isEmpty())
        Text1->showMessage(said.join(QLatin1Char(' ')));
    // Held, the box says the fill already; else the fill comes first.
    if (!pair.held)
        said.prepend(exitsSentText(isLong, fill, pair));
    m_announcer->announce(said.join(QLatin1Char(' ')));
}

void Form1::abandonedEntryStatus(qint32 orderId, const QString& status, qint32 filled,
                                 float avgFillPrice) {
    const double fill = static_cast<double>(avgFillPrice);
    const QString action = m_desk.ticketOf(orderId)->action;
    if (m_desk.attachedExitsOf(orderId)) {
        // RESET gave up on the entry, not on its exits: the workstation places them.
        const bool ended = filled >= kEntryQuantity || terms::isGone(status);
        if (filled > 0 && filled <= kEntryQuantity && ended) {
            m_abandonedEntries.remove(orderId);
            if (const auto exits = m_desk.logAttachedExits(orderId, fill, filled))
                showOrderNews(abandonedExitsText(orderId, action, fill, *exits));
            return;
        }
        if (filled == 0 && terms::isGone(status)) {
            m_abandonedEntries.remove(orderId);
            m_desk.dropAttachedExits(orderId);
        }
    } else if (filled == 1) {
        m_abandonedEntries.remove(orderId);
        showOrderNews(abandonedFillText(orderId, action, fill));
        return;
    }
    showProblem(orderId, status);
}

void Form1::Workstation1_onPriceTick(qint32 tickerId, qint32 tickType, float price) {
    if (tickerId != kQuoteTickerId)
        return;
    QLineEdit* box = nullptr;
    switch (tickType) {
    case 4:
        box = Text8;
        break;
    case 1:
        box = Text3;
        break;
    case 2:
        box = Text4;
        break;
    default:
        return;
    }
    showQuote(box, toolkit::formatPrice(static_cast<double>(price)));
    // Fills are checked against the market seen live, of the symbol subscribed.
    if ((tickType == 1 || tickType == 2) && m_workstation.quotesLive()) {
        LiveMarket& market = m_liveMarkets[m_quoteRequest.symbol];
        (tickType == 1 ? market.bid : market.ask) =
            LiveQuote{static_cast<double>(price), m_clocks.monotonicMs()};
    }
}

// A fresh tick: the figure is live again.
void Form1::showQuote(QLineEdit* box, const QString& text) {
    box->setText(text);
    if (box->property("stale").toBool()) {
        box->setProperty("stale", false);
        box->setPalette(QPalette());
        box->setToolTip(QString());
    }
}

// While quotes do not arrive, every figure shown is the last one seen, greyed.
void Form1::markQuotesStale() {
    for (QLineEdit* box : {Text3, Text4, Text8}) {
        box->setProperty("stale", true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
        box->setPalette(palette);
        box->setToolTip(QStringLiteral("stale: no live quotes"));
    }
}

void Form1::Workstation1_quotesLiveChanged(bool live) {
    if (!live)
        markQuotesStale();
}

void Form1::Workstation1_onNextValidId(qint32 orderId) {
    m_desk.setPlatformNextId(orderId);
}

// Orders of the session an earlier run left working: named once, and left to
// the workstation, whose group and closing rules still hold for them.
void Form1::Workstation1_earlierRunOrders(const QList<qint32>& orderIds) {
    if (m_earlierRunNamed || orderIds.isEmpty())
        return;
    m_earlierRunNamed = true;
    Text1->showMessage(OrderDesk::earlierRunText(orderIds));
}

} // namespace velquor
