#pragma once

// One program's window as its program makes it, but with a recording control
// and prompts, beside the real status view of an idle link, inside a host
// window on the screen asked for; or the paper workstation's console over a
// quiet paper server of its own on loopback, on a fixed day.

#include "dastrin/form1.h"
#include "orderdesk/order_desk.h"
#include "orderdesk/testing/recording_control.h"
#include "paper/console/console_window.h"
#include "paper/console/journal_dialog.h"
#include "paper/core/contract_catalog.h"
#include "paper/market/paper_server.h"
#include "pomeral/form1.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTabWidget>
#include <QTime>
#include <QTimeZone>
#include <QWidget>
#include <functional>
#include <memory>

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

// The paper workstation's console, the window a trader works in beside them.
inline const QString& console() {
    static const QString name = QStringLiteral("Console");
    return name;
}

// The console's dialog that exports the trade journal.
inline const QString& journal() {
    static const QString name = QStringLiteral("Journal");
    return name;
}

// Every window of the product: the three programs', the console and its dialog.
inline const QStringList& windows() {
    static const QStringList names = programs() + QStringList{console(), journal()};
    return names;
}

// The console's server: quiet, on loopback, on the ordinary day.
inline paper::PaperServer::Options consoleServer() {
    paper::PaperServer::Options options;
    options.port = 0;
    options.tickMs = 0;
    options.token.reset();
    options.today = ordinaryDay;
    options.clock = [] {
        return QDateTime(ordinaryDay(), QTime(14, 30), QTimeZone::utc()).toMSecsSinceEpoch();
    };
    return options;
}

// The screen of that logical DPI with no device-pixel scaling, if there is one.
inline QScreen* screenAt(int dpi) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (qRound(screen->logicalDotsPerInch()) == dpi && screen->devicePixelRatio() == 1.0)
            return screen;
    }
    return nullptr;
}

// Each page of each tab widget of the window in turn, the first as it was
// made: a control on a page not shown is checked with its page shown.
inline QList<std::function<void()>> tabPages(QWidget& window) {
    QList<std::function<void()>> pages{[] {}};
    for (QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
        for (int page = 0; page < tabs->count(); ++page)
            pages << [tabs, page] { tabs->setCurrentIndex(page); };
    }
    return pages;
}

struct ProgramWindow {
    orderdesk::testing::RecordingControl control;
    toolkit::RecordingPrompts prompts;
    orderdesk::OrderDesk desk;
    // Never opened: its view shows "not connected", as a program's does before
    // the workstation is up.
    workstation::WorkstationLink link;
    std::unique_ptr<paper::PaperServer> server;
    std::unique_ptr<paper::ContractCatalog> catalog;
    QWidget host;
    QWidget* window = nullptr;
    // The console is a main window of its own, not a child of the host.
    std::unique_ptr<paper::console::ConsoleWindow> mainWindow;
    // The top-level window shown: the host, the console or its dialog.
    QWidget* top = &host;

    QWidget& shown() { return *top; }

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
        if (name == console() || name == journal()) {
            server = std::make_unique<paper::PaperServer>(consoleServer());
            catalog = std::make_unique<paper::ContractCatalog>(ordinaryDay);
            // Listening, so the console has its session and its ticket can trade.
            if (server->listen()) {
                paper::console::ConsoleWindow::Options options;
                options.refreshMs = 0;
                options.chart = true;
                mainWindow =
                    std::make_unique<paper::console::ConsoleWindow>(*server, *catalog, options);
                window = mainWindow.get();
                // The dialog is made over the console, shown on its screen.
                if (name == journal()) {
                    if (screen) {
                        mainWindow->setScreen(screen);
                        mainWindow->move(screen->geometry().topLeft() + QPoint(20, 20));
                    }
                    mainWindow->show();
                }
                if (name == journal())
                    window = &mainWindow->journalDialog();
                top = window;
            }
        }
        if (top != &host) {
            if (screen) {
                top->setScreen(screen);
                top->move(screen->geometry().topLeft() + QPoint(20, 20));
            }
            top->show();
            return;
        }
        if (window)
            host.resize(window->size());
        host.show();
    }
};

} // namespace windows_test
