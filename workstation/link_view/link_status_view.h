#pragma once

#include <QLabel>
#include <QPointer>

#include <QPlainTextEdit>

class QDialog;

namespace workstation {

class WorkstationLink;

// Workstation1 on the windows: a small display of the link, so a user sees
// when orders are not reaching the workstation. In its small place it shows a
// coloured mark and a short state ("connected", "reconnecting", "stalled",
// ...); the whole text, with the last messages and their times, is its
// tooltip, its accessible description, and opens in a small details window
// on a click or on Enter or Space when it has the focus. Tab reaches it; a
// screen reader reads it as "Workstation link: connected", then the whole text.
class LinkStatusView : public QLabel {
    Q_OBJECT

public:
    explicit LinkStatusView(WorkstationLink& link, QWidget* parent = nullptr);

    // The details window, made on first use; shown and brought forward.
    QDialog* showDetails();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    WorkstationLink& m_link;
    QColor m_mark;
    QPointer<QDialog> m_details;
    QPointer<QPlainTextEdit> m_detailsText;
};

} // namespace workstation
