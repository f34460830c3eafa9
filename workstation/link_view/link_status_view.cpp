/*
 * Keeps a compact label, and a details window once there is one, in step with a single link.
 * refresh() copies the link's short state and details into the label, first from the constructor
 * and then on detailsChanged. It only stores the mark's colour; paintEvent() draws the mark on the
 * next paint. A click or a key calls showDetails(), which fills a new window itself and leaves
 * later updates to refresh().
 */
#include "workstation/link_view/link_status_view.h"

#include "workstation/link/workstation_link.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>
#include <algorithm>

namespace workstation {

namespace {

QColor markColour(WorkstationLink::ShortState::Level level) {
    return QColor::fromRgb(levelColour(level));
}

// Follows the label's own font: a height of 15 gives a mark of 10 pixels, while 8 gives 5 and is
// raised to 6.
int markSize(const QWidget& widget) {
    return std::max(6, widget.fontMetrics().height() * 2 / 3);
}

} // namespace

LinkStatusView::LinkStatusView(WorkstationLink& link, QWidget* parent)
    : QLabel(parent)
    , m_link(link) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setTextFormat(Qt::PlainText); // the details carry what a workstation sent
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMargin(1);
    QFont small = font();
    if (small.pointSizeF() > 0) {
        small.setPointSizeF(small.pointSizeF() * 0.85);
        setFont(small);
    }
    // Must come after setFont(), because markSize() measures the font in use at that moment.
    setIndent(markSize(*this) + 6); // room for the mark
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    refresh();
    connect(&link, &WorkstationLink::detailsChanged, this, &LinkStatusView::refresh);
}

void LinkStatusView::refresh() {
    const WorkstationLink::ShortState state = m_link.shortState();
    const QString details = m_link.detailsText();
    m_mark = markColour(state.level);
    setText(state.text);
    setToolTip(details);
    // Read as it is seen: what it is and the short state; the whole story after.
    setAccessibleName(QStringLiteral("Workstation link: ") + state.text);
    setAccessibleDescription(details);
    // Setting the same text again would throw away the reader's selection and scroll position, so
    // only a real change is written.
    if (m_detailsText && m_detailsText->toPlainText() != details)
        m_detailsText->setPlainText(details);
    // The colour can change while the text stays the same, and then setText() alone need not
    // repaint.
    update();
}

QDialog* LinkStatusView::showDetails() {
    // Closing only hides the window, so it is used again; the QPointer turns null if the dialog is
    // deleted, and a new one is made.
    if (!m_details) {
        auto* dialog = new QDialog(this, Qt::Dialog);
        dialog->setObjectName(QStringLiteral("WorkstationLinkDetails"));
        dialog->setWindowTitle(QStringLiteral("Workstation link"));
        m_detailsText = new QPlainTextEdit(dialog);
        m_detailsText->setObjectName(QStringLiteral("DetailsText"));
        m_detailsText->setReadOnly(true);
        m_detailsText->setUndoRedoEnabled(false);
        m_detailsText->setAccessibleName(QStringLiteral("Workstation link details"));
        m_detailsText->setPlainText(m_link.detailsText());
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(m_detailsText);
        layout->addWidget(buttons);
        dialog->resize(480, 260);
        m_details = dialog;
    }
    m_details->show();
    m_details->raise();
    m_details->activateWindow();
    m_detailsText->setFocus();
    return m_details;
}

void LinkStatusView::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int size = markSize(*this);
    const QRect box = contentsRect();
    // The mark starts 3 pixels in and ends at size + 3, inside the indent of size + 6 that holds
    // the text back.
    const QRect mark(box.left() + 3, box.top() + (box.height() - size) / 2, size, size);
    painter.setPen(m_mark.darker(140));
    painter.setBrush(m_mark);
    painter.drawEllipse(mark);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = box.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void LinkStatusView::mouseReleaseEvent(QMouseEvent* event) {
    // A release after the pointer was dragged off the label opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        showDetails();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void LinkStatusView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        showDetails();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

} // namespace workstation
