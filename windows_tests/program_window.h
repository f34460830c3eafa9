#pragma once

// One program's window as its program makes it, but with a recording control
// and prompts, beside the real status view of an idle link, inside a host
// window on the screen asked for.

#include "dastrin/form1.h"
#include "orderdesk/order_desk.h"
#include "orderdesk/testing/recording_control.h"
#include "pomeral/form1.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "workstation/link_status_view.h"
#include "workstation/workstation_link.h"

#include <QDate>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace windows_test {

// A day with no roll near, so no window shows a roll-day text.
inline QDate ordinaryDay() {
    return {2024, 7, 15};
}

inline const QStringList& programs() {
    static const QStringList names{QStringLiteral("Velquor"), QStringLiteral("Pomeral"),
                                   QStringLiteral("Dastrin")};
    return names;
}

// The screen of that logical DPI with no device-pixel scaling, if there is one.
inline QScreen* screenAt(int dpi) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (qRound(screen->logicalDotsPerInch()) == dpi && screen->devicePixelRatio() == 1.0)
            return screen;
    }
    return nullptr;
}

struct ProgramWindow {
    RecordingControl control;
    toolkit::RecordingPrompts prompts;
    OrderDesk desk;
    // Never opened: its view shows "not connected", as a program's does before
    // the workstation is up.
    workstation::WorkstationLink link;
    QWidget host;
    QWidget* window = nullptr;

    ProgramWindow(const QString& name, QScreen* screen) {
        // The host is on that screen before the window lays itself out in it.
        if (screen) {
            host.setScreen(screen);
            host.move(screen->geometry().topLeft() + QPoint(20, 20));
        }
        auto* view = new workstation::LinkStatusView(link);
        if (name == QLatin1String("Velquor"))
            window = new velquor::Form1(desk, control, view, prompts, ordinaryDay, &host);
        else if (name == QLatin1String("Pomeral"))
            window = new pomeral::Form1(
                desk, control, view, ordinaryDay, [] { return qint64(0); }, &host);
        else if (name == QLatin1String("Dastrin"))
            window = new dastrin::Form1(control, view, prompts, ordinaryDay, &host);
        else
            delete view;
        if (window)
            host.resize(window->size());
        host.show();
    }
};

} // namespace windows_test
