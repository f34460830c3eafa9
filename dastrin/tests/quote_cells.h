#pragma once

#include "paper/market/paper_market.h"
#include "toolkit/grid_adapter.h"
#include "toolkit/numbers/numbers.h"

#include <QColor>
#include <QStringList>

namespace dastrin_test {

// A row's quote cells (columns 2 to 7) as the window shows `quote`.
inline QStringList shown(const paper::Quote& quote) {
    return {QString::number(quote.bidSize),     toolkit::formatPrice(quote.bid()),
            toolkit::formatPrice(quote.ask()),  QString::number(quote.askSize),
            toolkit::formatPrice(quote.last()), QString::number(quote.lastSize)};
}

// What a row's quote cells show.
inline QStringList quoteCells(const toolkit::GridAdapter& grid, int row) {
    QStringList cells;
    for (int c = 2; c <= 7; ++c)
        cells << grid.textMatrix(row, c);
    return cells;
}

// The text colours of a row's cells, columns 0 to 9, by name ("" for the grid's own).
inline QStringList rowColours(const toolkit::GridAdapter& grid, int row) {
    QStringList colours;
    for (int c = 0; c < grid.cols(); ++c) {
        const QColor colour = grid.textColorAt(row, c);
        colours << (colour.isValid() ? colour.name() : QString());
    }
    return colours;
}

// The grey of a quote that may no longer be the market's.
inline const QString kStale = QStringLiteral("#767676");

// A row's colours with its quote cells (columns 2 to 7) in `stale` greyed.
inline QStringList staleAt(std::initializer_list<int> stale) {
    QStringList colours(10, QString());
    for (const int c : stale)
        colours[c] = kStale;
    return colours;
}
inline const QStringList kLive(10, QString());
inline const std::initializer_list<int> kAllQuotes{2, 3, 4, 5, 6, 7};

} // namespace dastrin_test
