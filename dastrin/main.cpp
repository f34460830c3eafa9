#include "form1.h"

#include "toolkit/classic_font.h"
#include "toolkit/qt_prompts.h"
#include "workstation/link_status_view.h"
#include "workstation/workstation_link.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dastrin"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("dastrin"), QIcon(QStringLiteral(":/icons/dastrin.svg"))));
    toolkit::useClassicFont();

    workstation::WorkstationLink link;
    toolkit::QtPrompts prompts(QStringLiteral("Dastrin"));
    dastrin::Form1 window(link, new workstation::LinkStatusView(link), prompts,
                          &QDate::currentDate);
    prompts.setWindow(&window);
    window.show();
    return app.exec();
}
