#pragma once

#include <QLabel>

namespace workstation {

class WorkstationLink;

// Workstation1 on the windows: a small framed display of the link's status, so a user
// sees when orders are not reaching the workstation. The full text is also the
// tooltip, for when the label is too narrow to show it all.
class LinkStatusView : public QLabel {
    Q_OBJECT

public:
    explicit LinkStatusView(WorkstationLink& link, QWidget* parent = nullptr);

private:
    void showStatus(const QString& text);
};

} // namespace workstation
