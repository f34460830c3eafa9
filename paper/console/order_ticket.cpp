/*
 * Lets the user fill in one order, sends it through the desk and shows what comes back. A change
 * in a field ends in updateSummary, which has request check the fields and puts the outcome on the
 * send button; send runs the same check again before it submits. Changing the instrument also
 * resets the price box, and changing the type decides whether and how that box is used. Answers
 * arrive later as desk signals, and an error has to be heard before the rejection it explains,
 * since heardStatus quotes the last one stored.
 */
#include "paper/console/order_ticket.h"

#include "terms/order_status.h"

#include "paper/console/models/console_format.h"
#include "paper/console/read_out.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

namespace paper::console {

namespace {

// The most that request accepts. It fits a qint32, so the narrowing there loses nothing.
constexpr int kMaxQuantity = 1000000;
// The quantity box takes any whole number of this many digits, sign and all,
// so that what is typed is what it shows: the ticket refuses what it cannot
// send instead of dropping a keystroke (a "-" dropped makes "-3" a buy of 3).
constexpr int kMaxTyped = 999999999;
constexpr double kMaxPrice = 10000000;

// Leaves the type out only for a future with a month: ES with month 202609 reads "ES 202609",
// while XYZ of type STK without a month reads "XYZ (STK)".
QString instrumentText(const QString& symbol, const QString& secType, const QString& month) {
    QString text = symbol;
    if (!month.isEmpty())
        text += u' ' + month;
    if (secType != paper::ContractCatalog::kFutures || month.isEmpty())
        text += QStringLiteral(" (%1)").arg(secType);
    return text;
}

} // namespace

// The desk and the market model are held by reference and must outlive the ticket. The widgets are
// its children and are deleted with it.
OrderTicket::OrderTicket(ConsoleDesk& desk, const MarketModel& market,
                         const paper::ContractCatalog& catalog, QWidget* parent)
    : QGroupBox(QStringLiteral("Order ticket"), parent)
    , m_desk(desk)
    , m_market(market)
    , m_catalog(catalog)
    , m_side(new QComboBox(this))
    , m_type(new QComboBox(this))
    , m_instrument(new QComboBox(this))
    , m_exchange(new QLineEdit(this))
    , m_quantity(new QSpinBox(this))
    , m_priceLabel(new QLabel(QStringLiteral("Limit pri&ce"), this))
    , m_price(new QDoubleSpinBox(this))
    , m_send(new QPushButton(this))
    , m_answer(new ReadOut(QStringLiteral("ticketAnswer"),
                           QStringLiteral("What the market answered"), 3, this)) {
    setObjectName(QStringLiteral("orderTicket"));
    setAccessibleName(QStringLiteral("Order ticket"));

    m_side->setObjectName(QStringLiteral("ticketSide"));
    m_side->setAccessibleName(QStringLiteral("Side"));
    m_side->addItems({QStringLiteral("BUY"), QStringLiteral("SELL")});
    m_type->setObjectName(QStringLiteral("ticketType"));
    m_type->setAccessibleName(QStringLiteral("Order type"));
    m_type->addItems({QStringLiteral("MKT"), QStringLiteral("LMT"), QStringLiteral("STP")});
    m_instrument->setObjectName(QStringLiteral("ticketInstrument"));
    m_instrument->setAccessibleName(QStringLiteral("Instrument"));
    m_exchange->setObjectName(QStringLiteral("ticketExchange"));
    m_exchange->setAccessibleName(QStringLiteral("Exchange"));
    m_quantity->setObjectName(QStringLiteral("ticketQuantity"));
    m_quantity->setAccessibleName(QStringLiteral("Quantity"));
    m_quantity->setRange(-kMaxTyped, kMaxTyped);
    m_quantity->setValue(1);
    m_price->setObjectName(QStringLiteral("ticketPrice"));
    m_price->setAccessibleName(QStringLiteral("Limit price"));
    m_price->setRange(0, kMaxPrice);
    m_priceLabel->setBuddy(m_price);
    m_send->setObjectName(QStringLiteral("ticketSend"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("S&ide"), m_side);
    form->addRow(QStringLiteral("T&ype"), m_type);
    form->addRow(QStringLiteral("I&nstrument"), m_instrument);
    form->addRow(QStringLiteral("E&xchange"), m_exchange);
    form->addRow(QStringLiteral("&Quantity"), m_quantity);
    form->addRow(m_priceLabel, m_price);
    for (QWidget* field : {static_cast<QWidget*>(m_side), static_cast<QWidget*>(m_type),
                           static_cast<QWidget*>(m_instrument), static_cast<QWidget*>(m_exchange),
                           static_cast<QWidget*>(m_quantity)}) {
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(field)))
            label->setBuddy(field);
    }
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(m_send);
    column->addWidget(m_answer);
    column->addStretch();

    // None of the signals below is connected yet, so the first state has to be set by direct
    // calls.
    listInstruments();
    typeChanged();
    instrumentChanged();
    if (!m_desk.isOpen())
        showAnswer(QStringLiteral("The console cannot trade: %1").arg(m_desk.refusal()));

    // Only rows coming, going or being reset rebuild the list. Changed quotes are not listened to
    // here, so a moving market does not overwrite a price being typed.
    connect(&m_market, &QAbstractItemModel::rowsInserted, this, &OrderTicket::listInstruments);
    connect(&m_market, &QAbstractItemModel::rowsRemoved, this, &OrderTicket::listInstruments);
    connect(&m_market, &QAbstractItemModel::modelReset, this, &OrderTicket::listInstruments);
    connect(m_instrument, &QComboBox::currentIndexChanged, this, &OrderTicket::instrumentChanged);
    connect(m_type, &QComboBox::currentIndexChanged, this, &OrderTicket::typeChanged);
    connect(m_side, &QComboBox::currentIndexChanged, this, &OrderTicket::updateSummary);
    connect(m_exchange, &QLineEdit::textChanged, this, &OrderTicket::updateSummary);
    // Every keystroke, as the box's own signals leave out text that is no
    // number yet (a "-" on its way to "-3").
    if (auto* typing = m_quantity->findChild<QLineEdit*>())
        connect(typing, &QLineEdit::textChanged, this, &OrderTicket::updateSummary);
    connect(m_quantity, &QSpinBox::valueChanged, this, &OrderTicket::updateSummary);
    connect(m_price, &QDoubleSpinBox::valueChanged, this, &OrderTicket::updateSummary);
    connect(m_send, &QPushButton::clicked, this, &OrderTicket::send);
    connect(&m_desk, &ConsoleDesk::orderStatus, this, &OrderTicket::heardStatus);
    connect(&m_desk, &ConsoleDesk::orderError, this, &OrderTicket::heardError);
}

// Rebuilds the list while holding on to the choice. The choice is read before clear() wipes it,
// and the box is silenced because clearing and refilling would otherwise run instrumentChanged on
// passing selections and lose the typed price.
void OrderTicket::listInstruments() {
    const auto kept = instrument();
    const QSignalBlocker quiet(m_instrument);
    m_instrument->clear();
    for (int row = 0; row < m_market.rowCount(); ++row) {
        const MarketModel::Row& r = m_market.rowAt(row);
        // The item's data is the three-part key that instrument() reads back and findData matches,
        // so its order must be the same in all these places.
        m_instrument->addItem(instrumentText(r.symbol, r.secType, r.month),
                              QStringList{r.symbol, r.secType, r.month});
    }
    int keep = -1;
    if (kept)
        keep = m_instrument->findData(QStringList{kept->symbol, kept->secType, kept->month});
    // If the former choice is gone the first instrument takes its place; an empty list leaves
    // nothing selected.
    m_instrument->setCurrentIndex(keep >= 0 ? keep : (m_instrument->count() > 0 ? 0 : -1));
    // The signal was blocked, so its work is done here: a new choice needs a fresh price and
    // exchange, while a kept one must leave what the user typed.
    if (!kept || keep < 0)
        instrumentChanged();
    else
        updateSummary();
}

// An instrument not in the list leaves the choice as it is. Selecting the current one again emits
// no change, so a typed price survives.
void OrderTicket::selectInstrument(const QString& symbol, const QString& secType,
                                   const QString& month) {
    const int at = m_instrument->findData(QStringList{symbol, secType, month});
    if (at >= 0)
        m_instrument->setCurrentIndex(at);
}

// With nothing selected the data is an invalid variant, which gives an empty list and so no
// instrument.
std::optional<OrderTicket::Instrument> OrderTicket::instrument() const {
    const QStringList key = m_instrument->currentData().toStringList();
    if (key.size() != 3)
        return std::nullopt;
    return Instrument{key[0], key[1], key[2]};
}

qint64 OrderTicket::ticksPerPoint() const {
    const auto chosen = instrument();
    return chosen ? ticksPerPoint(chosen->symbol, chosen->secType, chosen->month) : 100;
}

// The catalog comes first, then the market row's quote, and 100 stands in when neither knows the
// instrument. The month matters only for the quote, as the catalog is asked by symbol and type.
qint64 OrderTicket::ticksPerPoint(const QString& symbol, const QString& secType,
                                  const QString& month) const {
    if (const auto terms = m_catalog.terms(symbol, secType))
        return terms->ticksPerPoint;
    const int row = m_market.rowOf(symbol, secType, month);
    if (row >= 0 && m_market.rowAt(row).quote)
        return m_market.rowAt(row).quote->ticksPerPoint;
    return 100;
}

void OrderTicket::instrumentChanged() {
    const auto chosen = instrument();
    const qint64 tpp = ticksPerPoint();
    {
        // Silenced so that the summary is not rebuilt from a half-changed ticket; updateSummary
        // runs once at the end.
        const QSignalBlocker quiet(m_price);
        // Must come before setValue, since the box rounds a value to the decimals it has at that
        // moment.
        m_price->setDecimals(priceDecimals(tpp));
        // One step is one tick: 4 ticks per point give 0.25, 100 give 0.01.
        m_price->setSingleStep(1.0 / static_cast<double>(tpp));
        // A fresh instrument starts from its last price, not another's.
        double start = 0;
        if (chosen) {
            const int row = m_market.rowOf(chosen->symbol, chosen->secType, chosen->month);
            if (row >= 0 && m_market.rowAt(row).quote)
                start = m_market.rowAt(row).quote->last();
        }
        // Without a quote the box starts at 0, which request refuses for LMT and STP until a price
        // is typed.
        m_price->setValue(start);
    }
    if (chosen) {
        // The exchange is overwritten only when the catalog names one; otherwise the field's text
        // stays.
        const auto terms = m_catalog.terms(chosen->symbol, chosen->secType);
        if (terms && !terms->exchange.isEmpty())
            m_exchange->setText(terms->exchange);
    }
    updateSummary();
}

// The one price box serves as limit or trigger, so its label and accessible name change together.
// For MKT it is disabled but keeps its number, and request does not read it.
void OrderTicket::typeChanged() {
    const QString type = m_type->currentText();
    const bool stop = type == QLatin1String("STP");
    m_price->setEnabled(type != QLatin1String("MKT"));
    m_priceLabel->setText(stop ? QStringLiteral("Trigger pri&ce") : QStringLiteral("Limit pri&ce"));
    m_price->setAccessibleName(stop ? QStringLiteral("Stop trigger price")
                                    : QStringLiteral("Limit price"));
    updateSummary();
}

// Gives the order the fields describe, or nothing and, if `why` is given, the reason. The checks
// run in turn and the first to fail is the one reported. The button's state, its text and send all
// rest on this, so a new rule belongs here.
std::optional<OrderRequest> OrderTicket::request(QString* why) const {
    const auto fail = [why](const QString& reason) -> std::optional<OrderRequest> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const auto chosen = instrument();
    if (!chosen)
        return fail(QStringLiteral("choose an instrument"));
    OrderRequest r;
    r.action = m_side->currentText();
    r.symbol = chosen->symbol;
    r.secType = chosen->secType;
    r.month = chosen->month;
    r.exchange = m_exchange->text().trimmed();
    r.orderType = m_type->currentText();
    // Tested after trimming, so blanks alone count as no exchange.
    if (r.exchange.isEmpty())
        return fail(QStringLiteral("give the exchange"));
    // What the box shows, which its value lags while a number is half typed.
    bool whole = false;
    const QString typed = m_quantity->cleanText();
    // Read with the box's own locale, the one it writes its text in. An empty box or a lone "-"
    // leaves `whole` false.
    const qlonglong quantity = m_quantity->locale().toLongLong(typed, &whole);
    if (!whole)
        return fail(
            QStringLiteral("give the quantity, a whole number from 1 to %1").arg(kMaxQuantity));
    // "-3" parses as a whole number and is refused here, with the typed text in the message;
    // 1000000 passes and 1000001 does not.
    if (quantity < 1 || quantity > kMaxQuantity)
        return fail(QStringLiteral("the quantity must be from 1 to %1, not %2")
                        .arg(kMaxQuantity)
                        .arg(typed));
    r.quantity = static_cast<qint32>(quantity);
    if (r.orderType != QLatin1String("MKT")) {
        // Narrowed to float before the checks, so that the value tested is the very one put in the
        // request.
        const float level = static_cast<float>(m_price->value());
        const QString what = r.orderType == QLatin1String("LMT") ? QStringLiteral("limit")
                                                                 : QStringLiteral("trigger");
        if (!(level > 0))
            return fail(QStringLiteral("the %1 must be above 0").arg(what));
        paper::InstrumentTerms terms{r.symbol, r.secType, r.exchange, ticksPerPoint(), 1};
        if (const auto listed = m_catalog.terms(r.symbol, r.secType))
            terms = *listed;
        // An empty reason means the level is accepted. It then goes to `price` for LMT and to
        // `auxPrice` for STP, the fields the Working orders table reads them from.
        const QString off = terms.offTickReason(what, level);
        if (!off.isEmpty())
            return fail(off);
        (r.orderType == QLatin1String("LMT") ? r.price : r.auxPrice) = level;
    }
    return r;
}

// Words the order as it would go out, such as "Send BUY 2 ES 202609 MKT on CME", or says why it
// cannot.
QString OrderTicket::summary() const {
    QString why;
    const auto r = request(&why);
    if (!r)
        return QStringLiteral("Cannot send: %1").arg(why);
    // The symbol is filled in last, so a percent sign in it is not taken for a place marker.
    QString text = QStringLiteral("Send %1 %2 %3").arg(r->action).arg(r->quantity).arg(r->symbol);
    if (!r->month.isEmpty())
        text += u' ' + r->month;
    text += u' ' + r->orderType;
    if (r->orderType == QLatin1String("LMT"))
        text += u' ' + formatLevel(r->price, ticksPerPoint());
    else if (r->orderType == QLatin1String("STP"))
        text += u' ' + formatLevel(r->auxPrice, ticksPerPoint());
    return text + QStringLiteral(" on ") + r->exchange;
}

// The button works only with an open desk and a complete order. With the desk closed, a complete
// order is still spelled out on the disabled button.
void OrderTicket::updateSummary() {
    const bool ready = m_desk.isOpen() && request().has_value();
    const QString text = summary();
    // The ampersand makes the S of "Send" the shortcut key; the accessible description below gets
    // the text without it.
    m_send->setText(ready ? u'&' + text : text);
    m_send->setAccessibleDescription(text);
    m_send->setEnabled(ready);
}

// Builds the order afresh from the fields instead of relying on the button's state. Success shows
// nothing at this point, as the answer comes through heardStatus or heardError.
void OrderTicket::send() {
    const auto r = request();
    if (!r)
        return;
    if (!m_desk.submit(*r))
        showAnswer(QStringLiteral("Not sent: the console has no session to send from"));
}

void OrderTicket::showAnswer(const QString& text) {
    m_answer->setText(text);
}

// Only a fill or a rejection is also passed on as orderNews. Any other status, including one that
// does not parse, is shown in lower case, as in "Order 7 submitted".
void OrderTicket::heardStatus(qint32 orderId, const QString& status, float price) {
    const std::optional<terms::OrderStatus> heard = terms::parseOrderStatus(status);
    if (heard == terms::OrderStatus::Filled) {
        // The tick size comes from the order as sent, because the ticket may show another
        // instrument by the time the fill arrives.
        const auto order = m_desk.sent(orderId);
        const qint64 tpp = order ? ticksPerPoint(order->symbol, order->secType, order->month) : 0;
        const QString text =
            QStringLiteral("Order %1 filled at %2").arg(orderId).arg(formatLevel(price, tpp));
        showAnswer(text);
        Q_EMIT orderNews(text);
    } else if (heard == terms::OrderStatus::Rejected) {
        // The stored error is quoted only if it belongs to this order: an error for 7 followed by
        // a rejection of 7 gives the reason, a rejection of 8 does not.
        const QString text =
            orderId == m_lastErrorId
                ? QStringLiteral("Order %1 rejected: %2").arg(orderId).arg(m_lastError)
                : QStringLiteral("Order %1 rejected").arg(orderId);
        showAnswer(text);
        Q_EMIT orderNews(text);
    } else {
        showAnswer(QStringLiteral("Order %1 %2").arg(orderId).arg(status.toLower()));
    }
}

// Shows the error at once and keeps it for a rejection that may follow. Only the latest is kept,
// so an error for another order replaces it.
void OrderTicket::heardError(qint32 orderId, qint32 code, const QString& message) {
    m_lastErrorId = orderId;
    m_lastError = QStringLiteral("%1 (error %2)").arg(message).arg(code);
    showAnswer(QStringLiteral("Order %1: %2").arg(orderId).arg(m_lastError));
}

} // namespace paper::console
