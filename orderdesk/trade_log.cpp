#include "trade_log.h"

#include "toolkit/numbers.h"

std::array<QVariant, OrderTicket::kSlots> OrderTicket::asSlots() const {
    return {QVariant(),         QVariant(action),   QVariant(quantity),  QVariant(symbol),
            QVariant(secType),  QVariant(expiry),   QVariant(strike),    QVariant(right),
            QVariant(exchange), QVariant(currency), QVariant(orderType), QVariant(price),
            QVariant(auxPrice)};
}

TradeLog::TradeLog() {
    m_columns.emplace_back();
}

void TradeLog::append(qint32 orderId, const OrderTicket& ticket) {
    const int index = columnCount() - 1;
    Column& column = m_columns.back();
    column = ticket.asSlots();
    column[0] = QVariant(orderId);
    const QString line = renderColumn(index, column);
    QString& other = m_texts[1 - m_current];
    other += m_lag;
    other += line;
    m_lag = line;
    m_current = 1 - m_current;
    m_columns.emplace_back();
}

QString TradeLog::renderCell(const QVariant& cell) {
    switch (cell.typeId()) {
    case QMetaType::Double:
        return toolkit::formatPlain(cell.toDouble());
    case QMetaType::Int:
        return QString::number(cell.toInt());
    default:
        return cell.toString();
    }
}

QString TradeLog::renderColumn(int index, const Column& column) {
    QString line = QStringLiteral("Trade: ") + QString::number(index + 1) +
                   QStringLiteral(",  ID# ") + renderCell(column[0]) + QStringLiteral(",   ");
    for (int row = 1; row < kRows - 1; ++row)
        line += renderCell(column[row]) + QStringLiteral(",   ");
    line += renderCell(column[kRows - 1]) + QStringLiteral("\r\n");
    return line;
}
