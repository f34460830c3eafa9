#include "form1.h"

#include "orderdesk/order_desk.h"
#include "toolkit/classic_font.h"
#include "workstation/link_status_view.h"
#include "workstation/workstation_link.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pomeral"));
    toolkit::useClassicFont();

    OrderDesk desk;
    workstation::WorkstationLink link;
    pomeral::Form1 window(desk, link, new workstation::LinkStatusView(link));
    window.show();
    return app.exec();
}
