// paper-workstation: the paper market server the three programs can share.
// Listens on 127.0.0.1 only, and takes only connections that give the token it
// writes at start to a file only its user can read (removed when it stops);
// keeps its account (sessions, orders, fills, last prices) in an SQLite file,
// so a restart, even after SIGKILL, goes on where it stopped; prints the
// blotter on standard output without ever blocking.
// With a display and without --headless it opens its console window too.

#include "paper/console/console_launch.h"
#include "paper/console/models/trade_journal.h"
#include "paper/core/account.h"
#include "paper/core/account_file.h"
#include "paper/core/account_history.h"
#include "paper/core/blotter_writer.h"
#include "paper/core/contract_catalog.h"
#include "paper/market/market_options.h"
#include "paper/market/paper_server.h"
#include "paper/start/workstation_start.h"
#include "paper/startup/startup_failure.h"
#include "toolkit/program_start/program_start.h"
#include "toolkit/qt_prompts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QTime>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

using paper::start::printLine;
using paper::start::readWhole;

// --export-journal: the account's round trips and fills of a range of days
// as CSV, without a market or a window. The account is opened as a start
// would open it (and refused as a start would refuse it), so a running paper
// workstation's account is refused as in use: its console exports it then.
int exportJournal(const QString& accountPath, const QString& tripsPath, const QDate& from,
                  const QDate& to, const QDate& today, const paper::StartupFailure& failure) {
    if (!QFileInfo::exists(accountPath))
        return failure.report(QStringLiteral("there is no account at %1").arg(accountPath));
    paper::Account account;
    if (!account.open(accountPath))
        return failure.report(
            account.refusal() == paper::account_file::Refusal::InUse
                ? QStringLiteral("%1; a running paper workstation exports its journal from its "
                                 "console (Realised by day, Export journal)")
                      .arg(account.errorString())
                : account.errorString());
    const paper::ContractCatalog catalog([today] { return today; });
    const paper::AccountHistory history(account);
    const paper::console::JournalExport written =
        paper::console::exportJournal(history, catalog, from, to, tripsPath);
    if (!written.ok)
        return failure.report(
            QStringLiteral("the journal was not exported: %1").arg(written.error));
    printLine(stdout, QStringLiteral("%1 round trip(s) written to %2, %3 fill(s) to %4")
                          .arg(written.roundTrips)
                          .arg(written.tripsPath)
                          .arg(written.fills)
                          .arg(written.fillsPath));
    return 0;
}

// paper-workstation never sends an order anywhere real: a --fix meant for
// the live workstation is refused before anything starts, so a slip of the
// command cannot route real orders, nor paper ones that look live.
bool asksForFix(int argc, char** argv) {
    for (int at = 1; at < argc; ++at) {
        if (std::strcmp(argv[at], "--") == 0)
            return false;
        if (std::strcmp(argv[at], "--fix") == 0 || std::strncmp(argv[at], "--fix=", 6) == 0 ||
            std::strcmp(argv[at], "-fix") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (asksForFix(argc, argv)) {
        printLine(stderr, QStringLiteral("paper-workstation: --fix is refused: the paper "
                                         "workstation never sends an order anywhere real. To "
                                         "trade through a FIX counterparty, start "
                                         "\"workstation --fix SESSION.cfg\"."));
        return 2;
    }
    // The console needs a QApplication; a run without it must not need a display.
    bool withConsole = paper::console::consoleWanted(argc, argv);
    if (withConsole)
        toolkit::tryDisplaysThenOffscreen();
    const std::unique_ptr<QCoreApplication> application =
        withConsole ? std::make_unique<QApplication>(argc, argv)
                    : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    if (withConsole && !toolkit::displayOpened()) {
        printLine(stderr, QStringLiteral("paper-workstation: the display could not be opened; "
                                         "running without the console"));
        withConsole = false;
    }
    // The application name is also the folder of the default account: it stays as it is.
    // TOOLS_DESKTOP_ID: the desktop entry's id, from the table packaging/ installs them by.
    toolkit::identify({QStringLiteral("paper-workstation"), QStringLiteral("paper-workstation"),
                       QStringLiteral(TOOLS_DESKTOP_ID), QString()});
    // Started from a menu, its standard error reaches no one: a failure to
    // start shows in a box too.
    toolkit::QtPrompts prompts(QStringLiteral("Paper Workstation"));
    const paper::StartupFailure startupFailure(
        stderr, paper::StartupFailure::wantsBox(withConsole, STDERR_FILENO) ? &prompts : nullptr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A paper market for rehearsing: quotes, orders and fills over the "
                       "workstation line protocol, on 127.0.0.1 only. It never sends an order "
                       "anywhere real (the live workstation is \"workstation --fix\")."));
    parser.addHelpOption();
    parser.addVersionOption();
    const paper::start::SharedOptions shared(QStringLiteral("paper-workstation"),
                                             paper::account_file::defaultPath());
    const QCommandLineOption tickOption(QStringLiteral("tick-ms"),
                                        QStringLiteral("Milliseconds between market steps "
                                                       "(default 250)."),
                                        QStringLiteral("N"), QStringLiteral("250"));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"),
        QStringLiteral("Seed of the market's random moves (default %1); the same seed replays "
                       "the same run.")
            .arg(paper::PaperMarket::kDefaultSeed),
        QStringLiteral("N"), QString::number(paper::PaperMarket::kDefaultSeed));
    const QCommandLineOption exportOption(
        QStringLiteral("export-journal"),
        QStringLiteral("Write the account's round trips (entry, exit, points, money, fees, "
                       "duration, program) to FILE as CSV, and its fills beside it (FILE with "
                       "-fills before its extension), then exit without starting the market."),
        QStringLiteral("FILE"));
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QStringLiteral("With --export-journal: the first day exported (default: the first fill)."),
        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption toOption(
        QStringLiteral("to"),
        QStringLiteral("With --export-journal: the last day exported (default: the last fill)."),
        QStringLiteral("YYYY-MM-DD"));
    // Listed so that whoever looks for it reads where it belongs; refused
    // before parsing (asksForFix), and again should a form slip past that.
    const QCommandLineOption fixOption(
        QStringLiteral("fix"),
        QStringLiteral("Refused: paper-workstation never sends an order anywhere real. To trade "
                       "through a FIX counterparty, start \"workstation --fix SESSION.cfg\"."),
        QStringLiteral("SESSION.cfg"));
    shared.addTo(parser);
    parser.addOption(fixOption);
    parser.addOption(tickOption);
    parser.addOption(seedOption);
    parser.addOption(exportOption);
    parser.addOption(fromOption);
    parser.addOption(toOption);
    const paper::MarketOptions marketOptions;
    marketOptions.addTo(parser);

    const auto fail = [&parser](const QString& message) {
        printLine(stderr, QStringLiteral("paper-workstation: %1").arg(message));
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
        printLine(stdout, QStringLiteral("paper-workstation %1").arg(toolkit::toolsVersion()));
        return 0;
    }
    if (parser.isSet(fixOption))
        return fail(QStringLiteral("--fix is refused: the paper workstation never sends an order "
                                   "anywhere real"));
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst()));
    const auto read = shared.read(parser);
    if (!read.error.isEmpty())
        return fail(read.error);
    const paper::start::SharedValues& values = read.values;
    const auto tickMs = readWhole(parser.value(tickOption), 1, 3600000);
    if (!tickMs)
        return fail(QStringLiteral("--tick-ms takes a whole number from 1 to 3600000"));
    const auto seed = readWhole(parser.value(seedOption), 0, 4294967295LL);
    if (!seed)
        return fail(QStringLiteral("--seed takes a whole number from 0 to 4294967295"));
    const QDate today = values.today;
    const paper::ContractCatalog catalog(
        [today] { return today.isValid() ? today : QDate::currentDate(); });
    const auto market = marketOptions.read(parser, catalog);
    if (!market.setup)
        return fail(market.error);

    QDate from;
    QDate to;
    for (const auto& [option, day] : {std::pair{&fromOption, &from}, std::pair{&toOption, &to}}) {
        if (!parser.isSet(*option))
            continue;
        *day = QDate::fromString(parser.value(*option), Qt::ISODate);
        if (!day->isValid())
            return fail(
                QStringLiteral("--%1 takes a date as YYYY-MM-DD").arg(option->names().first()));
        if (!parser.isSet(exportOption))
            return fail(
                QStringLiteral("--%1 goes with --export-journal").arg(option->names().first()));
    }
    if (from.isValid() && to.isValid() && from > to)
        return fail(QStringLiteral("--to is before --from"));
    if (parser.isSet(exportOption)) {
        if (parser.value(exportOption).isEmpty())
            return fail(QStringLiteral("--export-journal takes a file name"));
        return exportJournal(values.accountPath, parser.value(exportOption), from, to,
                             today.isValid() ? today : QDate::currentDate(), startupFailure);
    }

    if (!paper::start::quitOnStopSignals())
        return startupFailure.report(QStringLiteral("cannot install signal handlers"));
    // The blotter goes through a bounded buffer: a reader that stops reading
    // costs lines, never the market.
    paper::BlotterWriter blotter(STDOUT_FILENO);
    const auto say = [&blotter](const QString& line) { blotter.writeLine(line); };
    paper::Account account;
    if (const QString refused = paper::start::openAccount(account, values, say); !refused.isEmpty())
        return startupFailure.report(refused);

    paper::PaperServer::Options options;
    paper::start::applyTo(values, options);
    options.account = &account;
    options.tickMs = static_cast<int>(*tickMs);
    options.seed = static_cast<quint32>(*seed);
    options.behaviour = market.setup->behaviour;
    options.replay = market.setup->replay;
    options.replaySpeed = market.setup->replaySpeed;
    paper::PaperServer server(options);
    QObject::connect(
        &server, &paper::PaperServer::blotterLine, &app, [&blotter](const QString& line) {
            blotter.writeLine(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                              QStringLiteral("  ") + line);
        });
    if (const QString refused =
            paper::start::listen(server, options.port, QStringLiteral("paper-workstation"), say);
        !refused.isEmpty())
        return startupFailure.report(refused);
    say(QStringLiteral("market step %1 ms, seed %2, late limit %3, account %4")
            .arg(options.tickMs)
            .arg(options.seed)
            .arg(options.limits.lateMs > 0 ? QStringLiteral("%1 ms").arg(options.limits.lateMs)
                                           : QStringLiteral("off"))
            .arg(account.path()));
    for (const QString& line : paper::MarketOptions::describe(*market.setup))
        say(line);
    return paper::start::run(server, catalog, account, withConsole,
                             QStringLiteral("paper-workstation"), say);
}
