#pragma once

// The order ticket: buy or sell, market, limit or stop, any instrument the
// Market table lists, a quantity of 1 to 1,000,000 (any other number typed
// stays as typed, and the ticket says why it cannot send it). The send button
// says exactly the order it sends, and the line under it what the market
// answered.
// A limit or trigger must be a positive whole number of the instrument's
// ticks; the ticket says so instead of sending one that is not.

#include "paper/console/models/console_desk.h"
#include "paper/console/models/market_model.h"
#include "paper/core/contract_catalog.h"

#include <QGroupBox>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace paper::console {

class ReadOut;

class OrderTicket : public QGroupBox {
    Q_OBJECT

public:
    OrderTicket(ConsoleDesk& desk, const MarketModel& market, const paper::ContractCatalog& catalog,
                QWidget* parent = nullptr);

    // Puts the ticket on an instrument the Market table lists.
    void selectInstrument(const QString& symbol, const QString& secType, const QString& month);
    // The order the ticket shows now, or why it cannot be sent.
    std::optional<OrderRequest> request(QString* why = nullptr) const;
    // What the ticket shows it would send, or why it cannot.
    QString summary() const;
    // A line that says what happened to one of the console's orders.
    void showAnswer(const QString& text);

Q_SIGNALS:
    // One of the console's own orders filled or was rejected, as it is told
    // to a screen reader wherever the focus is.
    void orderNews(const QString& text);

private:
    struct Instrument {
        QString symbol;
        QString secType;
        QString month;
    };
    std::optional<Instrument> instrument() const;
    qint64 ticksPerPoint() const;
    qint64 ticksPerPoint(const QString& symbol, const QString& secType, const QString& month) const;
    void listInstruments();
    void instrumentChanged();
    void typeChanged();
    void updateSummary();
    void send();
    void heardStatus(qint32 orderId, const QString& status, float price);
    void heardError(qint32 orderId, qint32 code, const QString& message);

    ConsoleDesk& m_desk;
    const MarketModel& m_market;
    const paper::ContractCatalog& m_catalog;
    QComboBox* m_side;
    QComboBox* m_type;
    QComboBox* m_instrument;
    QLineEdit* m_exchange;
    QSpinBox* m_quantity;
    QLabel* m_priceLabel;
    QDoubleSpinBox* m_price;
    QPushButton* m_send;
    ReadOut* m_answer;
    qint32 m_lastErrorId = 0;
    QString m_lastError;
};

} // namespace paper::console
