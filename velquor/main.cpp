#include "form1.h"

#include "orderdesk/order_desk.h"
#include "toolkit/classic_font.h"
#include "toolkit/qt_prompts.h"
#include "workstation/link_status_view.h"
#include "workstation/workstation_link.h"

#include <QApplication>
#include <QDate>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquor"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("velquor"), QIcon(QStringLiteral(":/icons/velquor.svg"))));
    toolkit::useClassicFont();

    OrderDesk desk;
    workstation::WorkstationLink link;
    toolkit::QtPrompts prompts(QStringLiteral("Velquor"));
    velquor::Form1 window(desk, link, new workstation::LinkStatusView(link), prompts,
                          &QDate::currentDate);
    prompts.setWindow(&window);
    window.show();
    return app.exec();
}
