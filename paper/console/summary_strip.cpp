/*
 * Shows each row of a model as one label, its name from column 0 and its value from column 1.
 * Resets, inserts and removals rebuild all the labels, so a label's place in the list stays its
 * row number, while changed data rewrites only the rows it names. The accessible names set on the
 * way are joined into the strip's own description.
 */
#include "paper/console/summary_strip.h"

#include "paper/console/models/console_roles.h"
#include "paper/console/side_delegate.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QLabel>

namespace paper::console {

SummaryStrip::SummaryStrip(QAbstractItemModel& model, QWidget* parent)
    : QFrame(parent)
    , m_model(model)
    , m_row(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("summaryStrip"));
    setAccessibleName(QStringLiteral("Summary"));
    setFrameShape(QFrame::StyledPanel);
    m_row->setContentsMargins(8, 4, 8, 4);
    m_row->setSpacing(24);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &SummaryStrip::rebuild);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &SummaryStrip::rebuild);
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &SummaryStrip::rebuild);
    connect(
        &m_model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& from, const QModelIndex& to) { update(from.row(), to.row()); });
    rebuild();
}

void SummaryStrip::rebuild() {
    for (QLabel* label : m_labels)
        delete label;
    m_labels.clear();
    // Deleting a label takes its item out of the layout, but the stretch stays and would pile up
    // with each rebuild. An item from takeAt belongs to the caller, hence the delete.
    while (QLayoutItem* item = m_row->takeAt(0))
        delete item;
    for (int row = 0; row < m_model.rowCount(); ++row) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("summaryFigure%1").arg(row));
        label->setTextFormat(Qt::RichText);
        m_labels << label;
        m_row->addWidget(label);
    }
    m_row->addStretch();
    // With no rows last is -1: the loop is skipped and the description becomes empty.
    update(0, m_model.rowCount() - 1);
}

void SummaryStrip::update(int first, int last) {
    for (int row = std::max(first, 0); row <= last && row < m_labels.size(); ++row) {
        const QString item = m_model.index(row, 0).data().toString();
        const QString value = m_model.index(row, 1).data().toString();
        const int side = m_model.index(row, 0).data(kSideRole).toInt();
        // The label reads rich text, so a < or & in the value is escaped before the colour's tags
        // go round it. The accessible name takes the value as it is.
        QString shown = value.toHtmlEscaped();
        if (side != 0) {
            const QColor colour = SideDelegate::colourOf(side, palette().color(QPalette::Window));
            shown = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour.name(), shown);
        }
        QLabel* label = m_labels[row];
        label->setText(QStringLiteral("%1: <b>%2</b>").arg(item.toHtmlEscaped(), shown));
        label->setAccessibleName(QStringLiteral("%1: %2").arg(item, value));
    }
    setAccessibleDescription(text());
}

QString SummaryStrip::text() const {
    QStringList parts;
    for (const QLabel* label : m_labels)
        parts << label->accessibleName();
    return parts.join(QStringLiteral("; "));
}

} // namespace paper::console
