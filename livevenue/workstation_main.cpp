// workstation: the workstation over a live FIX counterparty. The programs
// connect to it as to paper-workstation (127.0.0.1, the token, the line
// protocol); their orders go to the counterparty the settings file names, and
// trade for real. It starts only with --fix SESSION.cfg, under a name of its
// own, so that no slip of a command routes real orders: paper-workstation
// refuses --fix, and this refuses to start without it.
//
// Its account and the FIX session's store are its own, apart from paper's:
// by default in its own data folder (live-account.sqlite, and fix/ beside it,
// 0700), so paper and live share nothing but the programs.

#include "livevenue/fix_live_venue.h"
#include "livevenue/live_settings.h"
#include "paper/console/console_launch.h"
#include "paper/core/account.h"
#include "paper/core/blotter_writer.h"
#include "paper/core/contract_catalog.h"
#include "paper/market/paper_server.h"
#include "paper/start/workstation_start.h"
#include "paper/startup/startup_failure.h"
#include "toolkit/program_start/program_start.h"
#include "toolkit/qt_prompts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTime>
#include <QWidget>
#include <memory>
#include <unistd.h>

namespace {

using paper::start::printLine;

const QString kCommand = QStringLiteral("workstation");

} // namespace

int main(int argc, char** argv) {
    bool withConsole = paper::console::consoleWanted(argc, argv);
    if (withConsole)
        toolkit::tryDisplaysThenOffscreen();
    const std::unique_ptr<QCoreApplication> application =
        withConsole ? std::make_unique<QApplication>(argc, argv)
                    : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    if (withConsole && !toolkit::displayOpened()) {
        printLine(stderr, QStringLiteral("workstation: the display could not be opened; running "
                                         "without the console"));
        withConsole = false;
    }
    // The application name is the folder of its default account: not paper's.
    toolkit::identify({kCommand, kCommand, QString(), QString()});
    toolkit::QtPrompts prompts(QStringLiteral("Workstation"));
    const paper::StartupFailure startupFailure(
        stderr, paper::StartupFailure::wantsBox(withConsole, STDERR_FILENO) ? &prompts : nullptr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The workstation over a live FIX counterparty: the programs' orders are "
                       "sent to it and trade for real. For rehearsing, use paper-workstation."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption fixOption(
        QStringLiteral("fix"),
        QStringLiteral("Required: the QuickFIX settings file of the one FIX 4.2 session to the "
                       "counterparty. Its FileStorePath and FileLogPath are used as given; "
                       "without them the store and log go into a folder beside the account "
                       "(0700)."),
        QStringLiteral("SESSION.cfg"));
    parser.addOption(fixOption);
    const paper::start::SharedOptions shared(kCommand, livevenue::defaultAccount());
    shared.addTo(parser);

    const auto fail = [&parser](const QString& message) {
        printLine(stderr, QStringLiteral("workstation: %1").arg(message));
        printLine(stderr, parser.helpText());
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        printLine(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printLine(stdout, QStringLiteral("workstation %1").arg(toolkit::toolsVersion()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst()));
    if (!parser.isSet(fixOption) || parser.value(fixOption).isEmpty()) {
        printLine(stderr, QStringLiteral("workstation: it trades for real and starts only with "
                                         "--fix SESSION.cfg, the settings of the FIX session to "
                                         "the counterparty; for paper trading start "
                                         "paper-workstation."));
        return 2;
    }
    const auto read = shared.read(parser);
    if (!read.error.isEmpty())
        return fail(read.error);
    const paper::start::SharedValues& values = read.values;
    const auto settings = livevenue::readSettings(parser.value(fixOption));
    if (!settings.error.isEmpty())
        return startupFailure.report(settings.error);

    if (!paper::start::quitOnStopSignals())
        return startupFailure.report(QStringLiteral("cannot install signal handlers"));
    paper::BlotterWriter blotter(STDOUT_FILENO);
    const auto say = [&blotter](const QString& line) { blotter.writeLine(line); };
    // A new account's ClOrdIDs must not meet those the FIX store keeps from an old one.
    const bool newAccount = values.fresh || !QFileInfo::exists(values.accountPath);
    paper::Account account;
    if (const QString refused = paper::start::openAccount(account, values, say); !refused.isEmpty())
        return startupFailure.report(refused);
    const QString folder = livevenue::sessionFolder(account.path());
    if (const QString refused = livevenue::makePrivate(folder); !refused.isEmpty())
        return startupFailure.report(refused);

    QString tagError;
    const QString tag = livevenue::accountTag(folder, newAccount, &tagError);
    if (tag.isEmpty())
        return startupFailure.report(tagError);

    livevenue::FixLiveVenue venue;
    venue.setCounterparty(settings.counterparty);
    venue.setIdPrefix(tag + QLatin1Char(':'));
    const QDate today = values.today;
    const paper::ContractCatalog catalog(
        [today] { return today.isValid() ? today : QDate::currentDate(); });
    paper::PaperServer::Options options;
    paper::start::applyTo(values, options);
    options.account = &account;
    options.venue = &venue;
    // The counterparty's quotes move the market: no steps of its own.
    options.tickMs = 0;
    paper::PaperServer server(options);
    QObject::connect(
        &server, &paper::PaperServer::blotterLine, &app, [&blotter](const QString& line) {
            blotter.writeLine(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                              QStringLiteral("  ") + line);
        });
    // Started once the account has its orders back, so each report finds its order.
    if (const QString refused = venue.start(settings.path, folder); !refused.isEmpty())
        return startupFailure.report(
            QStringLiteral("the FIX session cannot start: %1").arg(refused));
    // Killed between recording an order and sending it, the last run left
    // orders the counterparty never got: they end now, unsent.
    server.market().takeUpFromVenue();
    if (const QString refused = paper::start::listen(server, options.port, kCommand, say);
        !refused.isEmpty())
        return startupFailure.report(refused);
    // Each where the settings put it, as given, else in the folder beside the account.
    say(QStringLiteral("LIVE: orders go to %1 over FIX (%2), account %3, FIX store %4, log %5")
            .arg(settings.counterparty, settings.path, account.path(),
                 settings.storePath.isEmpty() ? folder + QStringLiteral("/store")
                                              : settings.storePath,
                 settings.logPath.isEmpty() ? folder + QStringLiteral("/log") : settings.logPath));
    const int status = paper::start::run(server, catalog, account, withConsole, kCommand, say);
    venue.stop();
    return status;
}
