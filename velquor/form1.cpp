#include "form1.h"

#include "orderdesk/order_desk.h"
#include "orderdesk/platform_control.h"
#include "toolkit/controls.h"
#include "toolkit/numbers.h"
#include "toolkit/prompts.h"
#include "toolkit/text_box.h"
#include "toolkit/twips.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <limits>
#include <utility>

namespace velquor {

namespace {

using toolkit::makeButton;
using toolkit::makeControl;
using toolkit::makeLabel;

const QString kSecType = QStringLiteral("FUT");
const QString kExchange = QStringLiteral("GLOBEX");

QLineEdit* makeFigureBox(QWidget* parent, const char* name, int left, int top) {
    auto* box = makeControl<QLineEdit>(parent, name, left, top, 735, 375);
    box->setReadOnly(true);
    box->setText(QStringLiteral("0"));
    return box;
}

// An editable list that takes exactly what is typed: no inline completion, and
// Enter never adds the typed text to the list.
QComboBox* makeDistanceList(QWidget* parent, const char* name, const QStringList& items, int left,
                            int top) {
    auto* combo = makeControl<QComboBox>(parent, name, left, top, 1215, 315);
    combo->setEditable(true);
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    return combo;
}

// A distance is a positive number of price points. Anything else (not a
// number, zero, negative) keeps the previous distance: a negative distance
// would put the target and the stop on the wrong side of the fill.
double readDistance(const QString& text, double previous) {
    const std::optional<double> value = toolkit::readNumber(text);
    return value && *value > 0 ? *value : previous;
}

QString sideName(bool isLong) {
    return isLong ? QStringLiteral("Long") : QStringLiteral("Short");
}

QString unprotectedFillText(bool isLong, double fill, const QString& reason) {
    return QStringLiteral("The %1 entry filled at %2, but NO target or stop was sent: %3. "
                          "The filled position has no target or stop - protect it manually in the "
                          "workstation.")
        .arg(sideName(isLong), toolkit::formatPrice(fill), reason);
}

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

Form1::Form1(OrderDesk& desk, PlatformControl& workstation, QWidget* workstationView,
             toolkit::Prompts& prompts, std::function<QDate()> today, QWidget* parent)
    : QWidget(parent)
    , m_desk(desk)
    , m_workstation(workstation)
    , m_calendar(std::move(today), [&prompts](const QString& text) { prompts.notice(text); }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Brenvask for ES and NQ"));
    toolkit::resizeClientInTwips(this, 7905, 5190);
    buildControls(workstationView);
    m_desk.attachWindow(&m_workstation, [this](const QString& text) { Text1->setPlainText(text); });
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
    Command4 = makeButton(this, "Command4", QStringLiteral("Buy At MARKET"), 240, 1200, 1575, 735);
    Command5 =
        makeButton(this, "Command5", QStringLiteral("Short At MARKET"), 2040, 1200, 1575, 735);
    Label3 = makeLabel(this, "Label3", QStringLiteral("Preset Stop"), 4200, 1200, 975, 255);
    Combo1 = makeDistanceList(this, "Combo1",
                              {"1.00", "1.50", "2.00", "2.50", "3.00", "4.00", "5.00"}, 5400, 1200);
    Label4 = makeLabel(this, "Label4", QStringLiteral("Preset Target"), 4200, 1560, 1095, 255);
    Combo2 = makeDistanceList(
        this, "Combo2",
        {"0.50", "0.75", "1.00", "1.25", "1.50", "2.00", "2.50", "3.00", "4.00", "5.00", "10.00"},
        5400, 1560);
    Label6 = makeLabel(this, "Label6", QStringLiteral("Last Fill"), 6840, 1080, 975, 255);
    Text9 = makeFigureBox(this, "Text9", 6840, 1440);
    // Read-only; it lays out only the lines in view, so rewriting a long log stays cheap.
    Text1 = makeControl<toolkit::TextBox>(this, "Text1", 120, 2160, 7575, 855);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Command8 =
        makeButton(this, "Command8", QStringLiteral("Request Mkt Data"), 120, 3360, 1455, 495);
    Command9 =
        makeButton(this, "Command9", QStringLiteral("Cancel Mkt Data"), 1920, 3360, 1335, 495);
    Label1 = makeLabel(this, "Label1", QStringLiteral("Bid"), 3600, 3120, 615, 255);
    Label2 = makeLabel(this, "Label2", QStringLiteral("Ask"), 4680, 3120, 615, 255);
    Label7 = makeLabel(this, "Label7", QStringLiteral("Last"), 5760, 3120, 615, 255);
    Text3 = makeFigureBox(this, "Text3", 3600, 3480);
    Text4 = makeFigureBox(this, "Text4", 4680, 3480);
    Text8 = makeFigureBox(this, "Text8", 5760, 3480);
    Label9 = makeLabel(this, "Label9",
                       QStringLiteral("Cancel live unfilled orders in the workstation, then "
                                      "press =>"),
                       120, 4200, 4695, 255);
    Command7 = makeButton(this, "Command7", QStringLiteral("RESET"), 5040, 4080, 1455, 495);
    Label8 = makeLabel(this, "Label8", QStringLiteral("Mkt Data"), 6600, 4200, 1215, 255);

    Workstation1 = toolkit::placeWorkstation1(this, workstationView, 120, 4680, 2055, 375);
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
}

void Form1::Form_Load() {
    m_workstation.openConnection(QString(), kPort);
    m_workstation.postConnectRequest();
    m_desk.initOrderDesk();
    Text1->setPlainText(startupText());
    m_groupCounter = 0;
    m_longEntry.reset();
    m_shortEntry.reset();
    // Each assignment counts as an edit, so both distances become 2.
    Combo1->setEditText(QStringLiteral("2"));
    Combo2->setEditText(QStringLiteral("2"));
    Label5->setText(m_calendar.currentContractMonth());
    m_quoteRequest.tickerId = kQuoteTickerId;
    m_quoteRequest.symbol = m_tradeSymbol;
    m_quoteRequest.secType = kSecType;
    m_quoteRequest.expiry = m_calendar.currentContractMonth();
    m_quoteRequest.strike = 0;
    m_quoteRequest.right = QString();
    m_quoteRequest.exchange = kExchange;
    m_quoteRequest.currency = QString();
    reqMarketData();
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
    Text1->setPlainText(QStringLiteral("You have chosen %1 for trading. The current contract rolls "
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

void Form1::Combo1_Click(const QString& text) {
    m_stopOffset = readDistance(text, m_stopOffset);
}
void Form1::Combo1_Change(const QString& text) {
    m_stopOffset = readDistance(text, m_stopOffset);
}
void Form1::Combo2_Click(const QString& text) {
    m_targetOffset = readDistance(text, m_targetOffset);
}
void Form1::Combo2_Change(const QString& text) {
    m_targetOffset = readDistance(text, m_targetOffset);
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

void Form1::sendEntry(Side side) {
    const bool isLong = side == Side::Long;
    if (pendingEntry(side)) {
        Text1->setPlainText(isLong ? longPendingText() : shortPendingText());
        return;
    }
    // Never open a position whose exits could not follow: the log must have
    // room for this entry, its pair and the pair of the other side's pending entry.
    const bool otherPending = isLong ? shortPending() : longPending();
    const int orders = 3 + (otherPending ? 2 : 0);
    if (!m_desk.canSend(orders)) {
        Text1->setPlainText(
            QStringLiteral("%1 Market Order NOT sent: %2.")
                .arg(sideName(isLong),
                     m_desk.remainingCapacity() < orders
                         ? QStringLiteral("the trade log has no room left for its target and stop")
                         : QStringLiteral("the workstation's order ids would run out before its "
                                          "target and stop")));
        return;
    }
    m_workstation.setOrderGroup(std::nullopt); // entries belong to no group
    const QString expiry = m_calendar.currentContractMonth();
    const std::optional<qint32> id = m_desk.sendOrder(
        isLong ? QStringLiteral("BUY") : QStringLiteral("SELL"), 1, m_tradeSymbol, kSecType, expiry,
        0, QString(), kExchange, QString(), QStringLiteral("MKT"), 0, 0);
    // An entry that did not go out has no fill to wait for.
    if (id)
        pendingEntry(side) = PendingEntry{*id, m_tradeSymbol, expiry};
}

void Form1::Command7_Click() {
    Text1->setPlainText(resetText());
    m_longEntry.reset();
    m_shortEntry.reset();
}

// Only the report that this very entry has filled places its exits: a report
// about an exit, an earlier entry or the other side's entry places nothing.
void Form1::Workstation1_onOrderStatus(qint32 orderId, const QString& /*status*/, qint32 filled,
                                       qint32 /*remaining*/, float avgFillPrice) {
    if (filled != 1)
        return;
    if (m_longEntry && m_longEntry->orderId == orderId)
        placeExitPair(Side::Long, avgFillPrice);
    else if (m_shortEntry && m_shortEntry->orderId == orderId)
        placeExitPair(Side::Short, avgFillPrice);
}

void Form1::placeExitPair(Side side, float avgFillPrice) {
    const bool isLong = side == Side::Long;
    // The entry is handled now, whatever follows: a repeated report places nothing.
    const PendingEntry entry = *std::exchange(pendingEntry(side), std::nullopt);

    m_lastFill = static_cast<double>(avgFillPrice);
    Text9->setText(toolkit::formatPrice(m_lastFill));
    double target = 0;
    double stop = 0;
    if (isLong) {
        m_longTarget = target = m_lastFill + m_targetOffset;
        m_longStop = stop = m_lastFill - m_stopOffset;
    } else {
        m_shortTarget = target = m_lastFill - m_targetOffset;
        m_shortStop = stop = m_lastFill + m_stopOffset;
    }

    if (m_groupCounter == std::numeric_limits<qint16>::max()) {
        Text1->setPlainText(unprotectedFillText(
            isLong, m_lastFill, QStringLiteral("this run has used up its exit group numbers")));
        return;
    }
    // Both exits or neither: half a pair is a position with only one side covered.
    if (!m_desk.canSend(2)) {
        Text1->setPlainText(
            unprotectedFillText(isLong, m_lastFill,
                                m_desk.remainingCapacity() < 2
                                    ? QStringLiteral("the trade log is full")
                                    : QStringLiteral("the workstation's order ids are used up")));
        return;
    }
    ++m_groupCounter;
    m_workstation.setOrderGroup(m_groupCounter);
    const QString action = isLong ? QStringLiteral("SELL") : QStringLiteral("BUY");
    // The target always goes out before the stop, both in the same group.
    m_desk.sendOrder(action, 1, entry.symbol, kSecType, entry.expiry, 0, QString(), kExchange,
                     QString(), QStringLiteral("LMT"), target, 0);
    m_desk.sendOrder(action, 1, entry.symbol, kSecType, entry.expiry, 0, QString(), kExchange,
                     QString(), QStringLiteral("STP"), 0, stop);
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
    box->setText(toolkit::formatPrice(static_cast<double>(price)));
}

void Form1::Workstation1_onNextValidId(qint32 orderId) {
    m_desk.setPlatformNextId(orderId);
}

} // namespace velquor
