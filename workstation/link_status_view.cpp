/*
 * Shows a link's status in a small framed label. The constructor fills it from statusText(), then
 * the statusChanged signal drives showStatus().
 */
#include "workstation/link_status_view.h"

#include "workstation/workstation_link.h"

namespace workstation {

LinkStatusView::LinkStatusView(WorkstationLink& link, QWidget* parent)
    : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setTextFormat(Qt::PlainText); // the text carries what a workstation sent
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMargin(1);
    QFont small = font();
    if (small.pointSizeF() > 0) {
        small.setPointSizeF(small.pointSizeF() * 0.85);
        setFont(small);
    }
    // A signal reaches only slots already connected, so the current text is fetched by hand.
    showStatus(link.statusText());
    connect(&link, &WorkstationLink::statusChanged, this, &LinkStatusView::showStatus);
}

void LinkStatusView::showStatus(const QString& text) {
    setText(text);
    setToolTip(text);
}

} // namespace workstation
