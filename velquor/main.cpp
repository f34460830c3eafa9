/*
 * Names the program, then hands a start-up function to runWindowProgram, which builds the order
 * desk, link, prompts and window and stays in Qt's event loop until the window program ends.
 */
#include "form1.h"

#include "orderdesk/order_desk.h"
#include "toolkit/qt_prompts.h"
#include "toolkit/window_program.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QApplication>
#include <QDate>

using orderdesk::OrderDesk;

int main(int argc, char** argv) {
    // TOOLS_DESKTOP_ID: the desktop entry's id, from the table packaging/ installs them by.
    const toolkit::ProgramIdentity program{
        QStringLiteral("velquor"), QStringLiteral("Velquor"), QStringLiteral(TOOLS_DESKTOP_ID),
        QStringLiteral("Velquor trades one ES or NQ futures contract, with its profit target and "
                       "stop placed on the fill.")};
    return toolkit::runWindowProgram(program, argc, argv, [] {
        // Locals go in reverse order, so the window is destroyed while the desk, link and prompts
        // handed to it still exist.
        OrderDesk desk;
        workstation::WorkstationLink link;
        toolkit::QtPrompts prompts(QStringLiteral("Velquor"));
        velquor::Form1 window(desk, link, new workstation::LinkStatusView(link), prompts,
                              &QDate::currentDate);
        prompts.setWindow(&window);
        window.show();
        return QApplication::exec();
    });
}
