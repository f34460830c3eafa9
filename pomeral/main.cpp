/*
 * Runs the one-window program: the callback given to runWindowProgram builds the desk, the link
 * and the window, then stays in Qt's event loop until the program quits. Form1 keeps references to
 * desk and link, so both are declared before it and are destroyed after it.
 */
#include "form1.h"

#include "orderdesk/order_desk.h"
#include "toolkit/window_program.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QApplication>
#include <QDate>

using orderdesk::OrderDesk;

int main(int argc, char** argv) {
    // TOOLS_DESKTOP_ID: the desktop entry's id, from the table packaging/ installs them by.
    const toolkit::ProgramIdentity program{
        QStringLiteral("pomeral"), QStringLiteral("Pomeral"), QStringLiteral(TOOLS_DESKTOP_ID),
        QStringLiteral("Pomeral places a profit target and a protective stop for an ES position "
                       "entered elsewhere.")};
    return toolkit::runWindowProgram(program, argc, argv, [] {
        OrderDesk desk;
        workstation::WorkstationLink link;
        pomeral::Form1 window(desk, link, new workstation::LinkStatusView(link),
                              &QDate::currentDate, &pomeral::Form1::steadyMillis);
        window.show();
        return QApplication::exec();
    });
}
