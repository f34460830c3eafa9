#include "form1.h"

#include "orderdesk/order_desk.h"
#include "toolkit/classic_font.h"
#include "workstation/link_status_view.h"
#include "workstation/workstation_link.h"

#include <QApplication>
#include <QDate>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pomeral"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("pomeral"), QIcon(QStringLiteral(":/icons/pomeral.svg"))));
    toolkit::useClassicFont();

    OrderDesk desk;
    workstation::WorkstationLink link;
    pomeral::Form1 window(desk, link, new workstation::LinkStatusView(link), &QDate::currentDate,
                          &pomeral::Form1::steadyMillis);
    window.show();
    return app.exec();
}
