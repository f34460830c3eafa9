#pragma once

#include "order_ticket.h"

#include <QString>
#include <QVariant>
#include <array>
#include <vector>

// Every order placed in the run, one column per order: row 0 the order id,
// rows 1 to 12 the ticket's slots. The table always ends with one empty column,
// so the number of filled columns is the index of the last column.
//
// Cells hold a text, an integer or a double. The rendered text is kept as the
// log grows, so showing the whole log after an order costs one new line, not
// a pass over every order. It is kept twice, alternately: the box showing the
// log shares the text last handed out, so the next line goes into the other
// copy, which nobody shares, instead of forcing a copy of the whole log.
class TradeLog {
public:
    static constexpr int kRows = OrderTicket::kSlots;
    // The rendered trade number is 16-bit signed, so the log holds at most this many orders.
    static constexpr int kMaxOrders = 32767;

    using Column = std::array<QVariant, kRows>;

    TradeLog();

    int columnCount() const { return static_cast<int>(m_columns.size()); }
    int filledColumns() const { return columnCount() - 1; }
    bool isFull() const { return filledColumns() >= kMaxOrders; }
    const QVariant& cell(int row, int column) const { return m_columns.at(column).at(row); }

    // Fills the last (empty) column and adds a new empty one.
    void append(qint32 orderId, const OrderTicket& ticket);

    // The whole log: one line per filled column, oldest first, each ending in "\r\n".
    const QString& text() const { return m_texts[m_current]; }

    static QString renderColumn(int index, const Column& column);
    static QString renderCell(const QVariant& cell);

private:
    std::vector<Column> m_columns;
    QString m_texts[2];
    int m_current = 0;
    QString m_lag; // the line the other copy lacks
};
