/*
 * Colours cell text by the sign of its row's side, leaving other columns and rows of side 0 as the
 * base class set them.
 */
#include "paper/console/side_delegate.h"

#include "paper/console/models/console_roles.h"

namespace paper::console {

SideDelegate::SideDelegate(QList<int> columns, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_columns(std::move(columns)) {}

QColor SideDelegate::colourOf(int side, const QColor& base) {
    const bool dark = base.lightness() < 128;
    if (side > 0)
        return dark ? QColor(0x7f, 0xb2, 0xff) : QColor(0x00, 0x4f, 0xb3);
    if (side < 0)
        return dark ? QColor(0xff, 0x8a, 0x7a) : QColor(0xb3, 0x1b, 0x00);
    return {};
}

void SideDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // The base class goes first: it may set the text colour from the model's foreground role,
    // which would otherwise replace the side's.
    QStyledItemDelegate::initStyleOption(option, index);
    if (!m_columns.contains(index.column()))
        return;
    const int side = index.data(kSideRole).toInt();
    if (side == 0)
        return;
    option->palette.setColor(QPalette::Text, colourOf(side, option->palette.color(QPalette::Base)));
}

} // namespace paper::console
