// paper-workstation: the paper market server the three programs can share.
// Listens on 127.0.0.1 only, and takes only connections that give the token it
// writes at start to a file only its user can read (removed when it stops);
// keeps its account (sessions, orders, fills, last prices) in an SQLite file,
// so a restart, even after SIGKILL, goes on where it stopped; prints the
// blotter on standard output without ever blocking.
// With a display and without --headless it opens its console window too.

#include "paper/account.h"
#include "paper/account_file.h"
#include "paper/account_history.h"
#include "paper/blotter_writer.h"
#include "paper/console/console_launch.h"
#include "paper/console/console_window.h"
#include "paper/console/trade_journal.h"
#include "paper/contract_catalog.h"
#include "paper/market_options.h"
#include "paper/paper_server.h"
#include "paper/startup_failure.h"
#include "terms/wire.h"
#include "toolkit/program_start/program_start.h"
#include "toolkit/qt_prompts.h"
#include "workstation/workstation_token.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTime>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the byte up.
void onStopSignal(int) {
    const char byte = 1;
    if (::write(g_signalPipe[1], &byte, 1) < 0) {
        // Nothing to be done inside a signal handler; a full pipe already
        // holds a stop request.
    }
}

void printLine(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

std::optional<qint64> readWhole(const QString& text, qint64 low, qint64 high) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

bool installStopSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// --export-journal: the account's round trips and fills of a range of days
// as CSV, without a market or a window. The account is opened as a start
// would open it (and refused as a start would refuse it), so a running paper
// workstation's account is refused as in use: its console exports it then.
int exportJournal(const QString& accountPath, const QString& tripsPath, const QDate& from,
                  const QDate& to, const QDate& today,
                  const workstation::paper::StartupFailure& failure) {
    if (!QFileInfo::exists(accountPath))
        return failure.report(QStringLiteral("there is no account at %1").arg(accountPath));
    workstation::paper::Account account;
    if (!account.open(accountPath))
        return failure.report(
            account.refusal() == workstation::paper::account_file::Refusal::InUse
                ? QStringLiteral("%1; a running paper workstation exports its journal from its "
                                 "console (Realised by day, Export journal)")
                      .arg(account.errorString())
                : account.errorString());
    const workstation::paper::ContractCatalog catalog([today] { return today; });
    const workstation::paper::AccountHistory history(account);
    const workstation::console::JournalExport written =
        workstation::console::exportJournal(history, catalog, from, to, tripsPath);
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

} // namespace

int main(int argc, char** argv) {
    // The console needs a QApplication; a run without it must not need a display.
    bool withConsole = workstation::console::consoleWanted(argc, argv);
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
    const workstation::paper::StartupFailure startupFailure(
        stderr, workstation::paper::StartupFailure::wantsBox(withConsole, STDERR_FILENO) ? &prompts
                                                                                         : nullptr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A paper market for rehearsing: quotes, orders and fills over the "
                       "workstation line protocol, on 127.0.0.1 only."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("TCP port on 127.0.0.1 (default %1; 0: any free).").arg(terms::kDefaultPort),
        QStringLiteral("N"), QString::number(terms::kDefaultPort));
    const QCommandLineOption tickOption(QStringLiteral("tick-ms"),
                                        QStringLiteral("Milliseconds between market steps "
                                                       "(default 250)."),
                                        QStringLiteral("N"), QStringLiteral("250"));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"),
        QStringLiteral("Seed of the market's random moves (default %1); the same seed replays "
                       "the same run.")
            .arg(workstation::PaperMarket::kDefaultSeed),
        QStringLiteral("N"), QString::number(workstation::PaperMarket::kDefaultSeed));
    const QCommandLineOption lateOption(
        QStringLiteral("late-ms"),
        QStringLiteral("Reject a protocol 2 order that arrives more than N ms after (or before) "
                       "the time it was sent (default 2000; 0: no check)."),
        QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption todayOption(
        QStringLiteral("today"),
        QStringLiteral("The date the contract catalog lists months for (default: the system's "
                       "date); for rehearsing a past or future day."),
        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption accountOption(
        QStringLiteral("account"),
        QStringLiteral("The account file (default %1).")
            .arg(workstation::paper::account_file::defaultPath()),
        QStringLiteral("FILE"));
    const QCommandLineOption freshOption(
        QStringLiteral("fresh"),
        QStringLiteral("Start a new account: the old file is kept beside it under a dated name."));
    const QCommandLineOption recoverOption(
        QStringLiteral("recover"),
        QStringLiteral("Go on from what the account's files hold when writes it recorded are "
                       "missing (its log missing, cut short or damaged): a copy of the files is "
                       "kept beside them under a dated name first."));
    const QCommandLineOption forgetBeforeOption(
        QStringLiteral("forget-before"),
        QStringLiteral("Drop the account's history from before DATE (finished orders and fills "
                       "of earlier days) before starting; working orders, positions and the "
                       "order ids sessions used are kept."),
        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("Run without the console window (also the case with no display); the "
                       "blotter on standard output only."));
    const QCommandLineOption tokenFileOption(
        QStringLiteral("token-file"),
        QStringLiteral("Where to write the token programs must give to connect (default "
                       "$XDG_RUNTIME_DIR/paper-workstation/PORT.token, or under $XDG_DATA_HOME "
                       "without a runtime folder); programs read it from WORKSTATION_TOKEN_FILE "
                       "then."),
        QStringLiteral("FILE"));
    const QCommandLineOption noTokenOption(
        QStringLiteral("no-token"),
        QStringLiteral("Unsafe: take connections without a token, so that any program of any "
                       "user of this machine can trade on the account. Only for a client that "
                       "cannot send one."));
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
    parser.addOption(portOption);
    parser.addOption(tickOption);
    parser.addOption(todayOption);
    parser.addOption(accountOption);
    parser.addOption(freshOption);
    parser.addOption(recoverOption);
    parser.addOption(forgetBeforeOption);
    parser.addOption(headlessOption);
    parser.addOption(seedOption);
    parser.addOption(lateOption);
    parser.addOption(tokenFileOption);
    parser.addOption(noTokenOption);
    parser.addOption(exportOption);
    parser.addOption(fromOption);
    parser.addOption(toOption);
    const workstation::paper::MarketOptions marketOptions;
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
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst()));
    const auto port = readWhole(parser.value(portOption), 0, 65535);
    if (!port)
        return fail(QStringLiteral("--port takes a whole number from 0 to 65535"));
    const auto tickMs = readWhole(parser.value(tickOption), 1, 3600000);
    if (!tickMs)
        return fail(QStringLiteral("--tick-ms takes a whole number from 1 to 3600000"));
    const auto seed = readWhole(parser.value(seedOption), 0, 4294967295LL);
    if (!seed)
        return fail(QStringLiteral("--seed takes a whole number from 0 to 4294967295"));
    QDate today;
    if (parser.isSet(todayOption)) {
        today = QDate::fromString(parser.value(todayOption), Qt::ISODate);
        if (!today.isValid())
            return fail(QStringLiteral("--today takes a date as YYYY-MM-DD"));
    }
    const auto lateMs = readWhole(parser.value(lateOption), 0, 86400000);
    if (!lateMs)
        return fail(QStringLiteral("--late-ms takes a whole number from 0 to 86400000"));
    const workstation::paper::ContractCatalog catalog(
        [today] { return today.isValid() ? today : QDate::currentDate(); });
    const auto market = marketOptions.read(parser, catalog);
    if (!market.setup)
        return fail(market.error);

    QDate forgetBefore;
    if (parser.isSet(forgetBeforeOption)) {
        forgetBefore = QDate::fromString(parser.value(forgetBeforeOption), Qt::ISODate);
        if (!forgetBefore.isValid())
            return fail(QStringLiteral("--forget-before takes a date as YYYY-MM-DD"));
    }

    if (parser.isSet(noTokenOption) && parser.isSet(tokenFileOption))
        return fail(QStringLiteral("--no-token asks for no token and --token-file says where to "
                                   "write it: give one of them"));
    if (parser.isSet(tokenFileOption) && parser.value(tokenFileOption).isEmpty())
        return fail(QStringLiteral("--token-file takes a file name"));

    if (parser.isSet(freshOption) && parser.isSet(recoverOption))
        return fail(QStringLiteral("--fresh starts a new account and --recover goes on with the "
                                   "old one: give one of them"));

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
        const QString accountPath = parser.isSet(accountOption)
                                        ? parser.value(accountOption)
                                        : workstation::paper::account_file::defaultPath();
        return exportJournal(accountPath, parser.value(exportOption), from, to,
                             today.isValid() ? today : QDate::currentDate(), startupFailure);
    }

    std::signal(SIGPIPE, SIG_IGN);
    if (!installStopSignals())
        return startupFailure.report(QStringLiteral("cannot install signal handlers"));
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [] {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });

    const QString accountPath = parser.isSet(accountOption)
                                    ? parser.value(accountOption)
                                    : workstation::paper::account_file::defaultPath();
    if (accountPath.isEmpty())
        return fail(QStringLiteral("--account takes a file name"));
    // The blotter goes through a bounded buffer: a reader that stops reading
    // costs lines, never the market.
    workstation::paper::BlotterWriter blotter(STDOUT_FILENO);
    const auto say = [&blotter](const QString& line) { blotter.writeLine(line); };
    if (parser.isSet(freshOption)) {
        const auto moved =
            workstation::paper::account_file::moveAside(accountPath, QDateTime::currentDateTime());
        if (!moved.ok())
            return startupFailure.report(moved.error);
        if (!moved.path.isEmpty())
            say(QStringLiteral("the old account is kept as %1").arg(moved.path));
    }
    workstation::paper::Account account;
    workstation::paper::Account::Options accountOptions;
    accountOptions.recover = parser.isSet(recoverOption);
    if (!account.open(accountPath, accountOptions))
        return startupFailure.report(account.errorString());
    if (const auto recovery = account.recovery()) {
        const workstation::paper::Account::Totals totals = account.totals();
        const auto count = [](qint64 n, const char* one, const char* many) {
            return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
        };
        say(QStringLiteral("the account goes on from what its files hold: %1, %2 and %3%4; its "
                           "files as they were are kept as %5")
                .arg(count(totals.sessions, "session", "sessions"),
                     count(totals.orders, "order", "orders"), count(totals.fills, "fill", "fills"),
                     recovery->missingWrites == 1
                         ? QStringLiteral(" (the last write recorded is lost)")
                     : recovery->missingWrites > 1
                         ? QStringLiteral(" (the last %1 writes recorded are lost)")
                               .arg(recovery->missingWrites)
                         : QString(),
                     recovery->keptAs));
    } else if (accountOptions.recover) {
        say(QStringLiteral("nothing to recover: the account %1 is whole").arg(accountPath));
    }

    if (forgetBefore.isValid()) {
        const auto dropped = account.dropHistory(forgetBefore.startOfDay().toMSecsSinceEpoch());
        if (!dropped)
            return startupFailure.report(account.errorString());
        say(QStringLiteral("history from before %1 dropped: %2 order(s), %3 fill(s)")
                .arg(forgetBefore.toString(Qt::ISODate))
                .arg(dropped->orders)
                .arg(dropped->fills));
    }

    workstation::PaperServer::Options options;
    options.account = &account;
    options.port = static_cast<quint16>(*port);
    options.tickMs = static_cast<int>(*tickMs);
    options.seed = static_cast<quint32>(*seed);
    options.limits.lateMs = *lateMs;
    if (!parser.isSet(noTokenOption)) {
        options.token = workstation::token::draw();
        options.tokenFile = parser.value(tokenFileOption);
    }
    if (today.isValid())
        options.today = [today] { return today; };
    options.behaviour = market.setup->behaviour;
    options.replay = market.setup->replay;
    options.replaySpeed = market.setup->replaySpeed;
    workstation::PaperServer server(options);
    QObject::connect(
        &server, &workstation::PaperServer::blotterLine, &app, [&blotter](const QString& line) {
            blotter.writeLine(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                              QStringLiteral("  ") + line);
        });
    if (!server.listen()) {
        if (server.tokenUnwritten())
            return startupFailure.report(
                QStringLiteral("the token programs need to connect cannot be written: %1; "
                               "give --token-file FILE for a file that can be")
                    .arg(server.errorString()));
        if (server.portInUse())
            return startupFailure.report(
                QStringLiteral("port %1 on 127.0.0.1 is already in use (by another paper "
                               "workstation?): stop what uses it, or start with --port N for "
                               "another port")
                    .arg(options.port));
        return startupFailure.report(QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                                         .arg(options.port)
                                         .arg(server.errorString()));
    }
    // The token file is in place before this line: a program started on it connects.
    if (options.token)
        say(QStringLiteral("token in %1 (readable by this user only)").arg(server.tokenPath()));
    else
        say(QStringLiteral("no token (--no-token): any program of any user of this machine may "
                           "connect and trade on this account"));
    say(QStringLiteral("paper-workstation listening on 127.0.0.1:%1").arg(server.port()));
    say(QStringLiteral("market step %1 ms, seed %2, late limit %3, account %4")
            .arg(options.tickMs)
            .arg(options.seed)
            .arg(options.limits.lateMs > 0 ? QStringLiteral("%1 ms").arg(options.limits.lateMs)
                                           : QStringLiteral("off"))
            .arg(account.path()));
    for (const QString& line : workstation::paper::MarketOptions::describe(*market.setup))
        say(line);
    // The console lives as long as the event loop; closing it ends the run.
    std::unique_ptr<workstation::console::ConsoleWindow> console;
    if (withConsole) {
        workstation::console::ConsoleWindow::Options consoleOptions;
        consoleOptions.account = &account;
        console =
            std::make_unique<workstation::console::ConsoleWindow>(server, catalog, consoleOptions);
        console->show();
    }
    const int status = QCoreApplication::exec();
    console.reset();
    say(QStringLiteral("paper-workstation stopped"));
    return status;
}
