#pragma once

// Draws the text of the columns that say a side (BUY or SELL, a long or
// short net) in the side's colour: blue for buy and long, red for sell and
// short, told apart by lightness as well as hue, and lighter on a dark
// palette. The text itself always says the side, so colour is never the
// only cue.

#include <QColor>
#include <QList>
#include <QStyledItemDelegate>

namespace paper::console {

class SideDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // columns: those drawn in their row's side colour (kSideRole).
    SideDelegate(QList<int> columns, QObject* parent = nullptr);

    // The colour text of a side is drawn in over a base of this colour.
    static QColor colourOf(int side, const QColor& base);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QList<int> m_columns;
};

} // namespace paper::console
