/*
 * Builds the workstation link, the prompts and the quote window inside a callback, then hands the
 * event loop's exit code back through the program runner.
 */
#include "form1.h"

#include "toolkit/qt_prompts.h"
#include "toolkit/window_program.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QApplication>
#include <QDate>

int main(int argc, char** argv) {
    // TOOLS_DESKTOP_ID: the desktop entry's id, from the table packaging/ installs them by.
    const toolkit::ProgramIdentity program{
        QStringLiteral("dastrin"), QStringLiteral("Dastrin"), QStringLiteral(TOOLS_DESKTOP_ID),
        QStringLiteral("Dastrin is a 39-line quote board: bid, ask, last and their sizes for the "
                       "stock and futures symbols typed into its rows.")};
    return toolkit::runWindowProgram(program, argc, argv, [] {
        workstation::WorkstationLink link;
        toolkit::QtPrompts prompts(QStringLiteral("Dastrin"));
        // The window keeps references to link and prompts, so it is declared after them and
        // destroyed first.
        dastrin::Form1 window(link, new workstation::LinkStatusView(link), prompts,
                              &QDate::currentDate);
        // Set afterwards because the window's constructor already needs the prompts.
        prompts.setWindow(&window);
        window.show();
        return QApplication::exec();
    });
}
