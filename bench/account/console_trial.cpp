#include "console_trial.h"

#include "server_trial.h"

#include "paper/console/console_window.h"
#include "paper/core/account.h"
#include "paper/market/paper_server.h"

#include <QApplication>
#include <QDate>
#include <QEvent>
#include <QTimer>
#include <cstdio>

namespace bench::account {

namespace {

// Says "painted" at the window's first paint, then ends the run.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_told) {
            m_told = true;
            std::printf("painted %lld\n",
                        static_cast<long long>(peakRssKb(QCoreApplication::applicationPid())));
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_told = false;
};

} // namespace

int runConsoleTrial(int argc, char** argv, const QString& path) {
    QApplication app(argc, argv);
    paper::Account account;
    if (!account.open(path)) {
        std::fprintf(stderr, "%s\n", qPrintable(account.errorString()));
        return 1;
    }
    paper::PaperServer::Options options;
    options.account = &account;
    options.port = 0;
    paper::PaperServer server(options);
    if (!server.listen())
        return 1;
    const paper::ContractCatalog catalog([] { return QDate::currentDate(); });
    // As the paper workstation's start gives the console its account, whose
    // history it reads a page at a time.
    paper::console::ConsoleWindow::Options consoleOptions;
    consoleOptions.account = &account;
    paper::console::ConsoleWindow console(server, catalog, consoleOptions);
    FirstPaint painted;
    console.installEventFilter(&painted);
    console.show();
    return app.exec();
}

} // namespace bench::account
