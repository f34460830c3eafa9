/*
 * Turns the command line's shared options into a checked set of values, then carries a start
 * through from account to event loop. SharedOptions reads the values, openAccount readies the
 * account from them, applyTo copies the rest into the server's options, listen opens the port, and
 * run blocks until something quits the application. The steps that can be refused before the loop
 * hand back a message, empty on success, so the caller decides how to show it. Stop signals reach
 * the event loop through a pipe, which quitOnStopSignals sets up once the application object
 * exists.
 */
#include "paper/start/workstation_start.h"

#include "paper/console/console_window.h"
#include "paper/core/account_file.h"
#include "paper/core/blotter_writer.h"
#include "terms/wire.h"
#include "workstation/protocol/workstation_token.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace token = workstation::token;

namespace paper::start {

namespace {

// Read end, then write end. At file scope because a signal handler gets no argument through which
// it could be handed them; -1 until quitOnStopSignals makes the pipe.
int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the byte up.
void onStopSignal(int) {
    // The value does not matter: the reader throws the bytes away and takes their arrival as the
    // request.
    const char byte = 1;
    if (::write(g_signalPipe[1], &byte, 1) < 0) {
        // Nothing to be done inside a signal handler; a full pipe already
        // holds a stop request.
    }
}

} // namespace

// Flushes after each line, so a line shows at once even when the stream is a pipe or a file. It
// waits for a slow reader, which is why the functions below report through Say instead.
void printLine(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Both bounds are included. Empty text, anything but a decimal number and a value too large for 64
// bits give nullopt, as a value out of range does: with 0 to 65535, "65536" gives nullopt and "0"
// gives an optional holding 0. Callers therefore test the optional, not the number.
std::optional<qint64> readWhole(const QString& text, qint64 low, qint64 high) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// Call it after the application object is made and before the account is opened: a signal that
// comes during the start then waits in the pipe, and ends the run once the event loop turns,
// instead of killing the process halfway through.
bool quitOnStopSignals() {
    // Without this, writing to a pipe or socket whose reader has gone would end the process; now
    // the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Non-blocking at both ends: the handler must not hang on a full pipe, and the loop that
    // empties it needs a read that fails when nothing is left.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be resumed go on after the handler, rather than failing with EINTR in
    // code that does not expect it.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
        return false;
    auto* notifier =
        new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        // Empties the pipe, so several signals make one quit; bytes left in it would set the
        // notifier off again.
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    return true;
}

// Number defaults are given as text, so read() puts them through the same range check as typed
// ones. The account option carries no default of its own: read() falls back to m_defaultAccount.
SharedOptions::SharedOptions(const QString& program, const QString& defaultAccount)
    : m_defaultAccount(defaultAccount)
    , m_port(QStringLiteral("port"),
             QStringLiteral("TCP port on 127.0.0.1 (default %1; 0: any free).")
                 .arg(terms::kDefaultPort),
             QStringLiteral("N"), QString::number(terms::kDefaultPort))
    , m_late(QStringLiteral("late-ms"),
             QStringLiteral("Reject a protocol 2 order that arrives more than N ms after (or "
                            "before) the time it was sent (default 2000; 0: no check)."),
             QStringLiteral("N"), QStringLiteral("2000"))
    , m_today(QStringLiteral("today"),
              QStringLiteral("The date the contract catalog lists months for (default: the "
                             "system's date); for rehearsing a past or future day."),
              QStringLiteral("YYYY-MM-DD"))
    , m_account(QStringLiteral("account"),
                QStringLiteral("The account file (default %1).").arg(defaultAccount),
                QStringLiteral("FILE"))
    , m_fresh(QStringLiteral("fresh"),
              QStringLiteral("Start a new account: the old file is kept beside it under a dated "
                             "name."))
    , m_recover(QStringLiteral("recover"),
                QStringLiteral("Go on from what the account's files hold when writes it "
                               "recorded are missing (its log missing, cut short or damaged): a "
                               "copy of the files is kept beside them under a dated name first."))
    , m_forgetBefore(QStringLiteral("forget-before"),
                     QStringLiteral("Drop the account's history from before DATE (finished "
                                    "orders and fills of earlier days) before starting; working "
                                    "orders, positions and the order ids sessions used are "
                                    "kept."),
                     QStringLiteral("YYYY-MM-DD"))
    , m_headless(QStringLiteral("headless"),
                 QStringLiteral("Run without the console window (also the case with no "
                                "display); the blotter on standard output only."))
    , m_tokenFile(QStringLiteral("token-file"),
                  QStringLiteral("Where to write the token programs must give to connect "
                                 "(default $XDG_RUNTIME_DIR/paper-workstation/PORT.token, or "
                                 "under $XDG_DATA_HOME without a runtime folder); programs read "
                                 "it from WORKSTATION_TOKEN_FILE then."),
                  QStringLiteral("FILE"))
    , m_noToken(QStringLiteral("no-token"),
                QStringLiteral("Unsafe: take connections without a token, so that any program "
                               "of any user of this machine can trade on the account (%1). Only "
                               "for a client that cannot send one.")
                    .arg(program)) {}

// Must run before the parser parses. An option missing from this list would be refused as unknown
// when typed.
void SharedOptions::addTo(QCommandLineParser& parser) const {
    for (const QCommandLineOption* option :
         {&m_port, &m_late, &m_today, &m_account, &m_fresh, &m_recover, &m_forgetBefore,
          &m_headless, &m_tokenFile, &m_noToken})
        parser.addOption(*option);
}

// Stops at the first fault. When error is not empty, values is only partly filled and must not be
// used.
SharedOptions::Read SharedOptions::read(const QCommandLineParser& parser) const {
    Read out;
    SharedValues& v = out.values;
    const auto fail = [&out](const QString& why) {
        out.error = why;
        return out;
    };
    const auto port = readWhole(parser.value(m_port), 0, 65535);
    if (!port)
        return fail(QStringLiteral("--port takes a whole number from 0 to 65535"));
    v.port = static_cast<quint16>(*port);
    const auto lateMs = readWhole(parser.value(m_late), 0, 86400000);
    if (!lateMs)
        return fail(QStringLiteral("--late-ms takes a whole number from 0 to 86400000"));
    v.lateMs = *lateMs;
    if (parser.isSet(m_today)) {
        // A day that does not exist, such as 2023-02-30, parses to an invalid date and is refused.
        // Without the option the date is left alone, and callers take an invalid one to mean the
        // system's date.
        v.today = QDate::fromString(parser.value(m_today), Qt::ISODate);
        if (!v.today.isValid())
            return fail(QStringLiteral("--today takes a date as YYYY-MM-DD"));
    }
    if (parser.isSet(m_forgetBefore)) {
        v.forgetBefore = QDate::fromString(parser.value(m_forgetBefore), Qt::ISODate);
        if (!v.forgetBefore.isValid())
            return fail(QStringLiteral("--forget-before takes a date as YYYY-MM-DD"));
    }
    if (parser.isSet(m_noToken) && parser.isSet(m_tokenFile))
        return fail(QStringLiteral("--no-token asks for no token and --token-file says where to "
                                   "write it: give one of them"));
    // isSet tells a name given as empty from an option not given; the latter passes on as an empty
    // tokenFile.
    if (parser.isSet(m_tokenFile) && parser.value(m_tokenFile).isEmpty())
        return fail(QStringLiteral("--token-file takes a file name"));
    v.token = !parser.isSet(m_noToken);
    v.tokenFile = parser.value(m_tokenFile);
    if (parser.isSet(m_fresh) && parser.isSet(m_recover))
        return fail(QStringLiteral("--fresh starts a new account and --recover goes on with the "
                                   "old one: give one of them"));
    v.fresh = parser.isSet(m_fresh);
    v.recover = parser.isSet(m_recover);
    // An account given as empty text is refused below rather than quietly replaced by the default.
    v.accountPath = parser.isSet(m_account) ? parser.value(m_account) : m_defaultAccount;
    if (v.accountPath.isEmpty())
        return fail(QStringLiteral("--account takes a file name"));
    return out;
}

// The order matters: the old file is moved away before the path is opened, and history is dropped
// only from an open account, after any recovery has kept its copy.
QString openAccount(paper::Account& account, const SharedValues& values, const Say& say) {
    if (values.fresh) {
        const auto moved =
            paper::account_file::moveAside(values.accountPath, QDateTime::currentDateTime());
        if (!moved.ok())
            return moved.error;
        // An empty path with no error means there was no file to move.
        if (!moved.path.isEmpty())
            say(QStringLiteral("the old account is kept as %1").arg(moved.path));
    }
    paper::Account::Options accountOptions;
    accountOptions.recover = values.recover;
    if (!account.open(values.accountPath, accountOptions))
        return account.errorString();
    if (const auto recovery = account.recovery()) {
        const paper::Account::Totals totals = account.totals();
        // Picks the noun by number: 1 gives "1 order", 0 and 2 give "0 orders" and "2 orders".
        const auto count = [](qint64 n, const char* one, const char* many) {
            return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
        };
        // The texts go into one arg() call, which fills the markers in a single pass, so a percent
        // sign in the kept path is not taken for a marker. With missingWrites at 3 the fourth text
        // reads "(the last 3 writes recorded are lost)"; at 0 it is empty.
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
    } else if (values.recover) {
        say(QStringLiteral("nothing to recover: the account %1 is whole").arg(values.accountPath));
    }
    if (values.forgetBefore.isValid()) {
        // The cut is the first moment of that day in local time, as milliseconds since the epoch:
        // 2024-03-05 cuts where 5 March begins here, not in UTC.
        const auto dropped =
            account.dropHistory(values.forgetBefore.startOfDay().toMSecsSinceEpoch());
        if (!dropped)
            return account.errorString();
        say(QStringLiteral("history from before %1 dropped: %2 order(s), %3 fill(s)")
                .arg(values.forgetBefore.toString(Qt::ISODate))
                .arg(dropped->orders)
                .arg(dropped->fills));
    }
    return {};
}

// Call it before the server is built from the options. It sets only what the shared options
// decide; the caller fills in the account, the seed and the rest.
void applyTo(const SharedValues& values, PaperServer::Options& options) {
    options.port = values.port;
    options.limits.lateMs = values.lateMs;
    if (values.token) {
        options.token = token::draw();
        options.tokenFile = values.tokenFile;
    }
    if (values.today.isValid()) {
        const QDate today = values.today;
        // Captures a copy of the date, so the function does not depend on values living on. The
        // day stays fixed, even when the run passes midnight.
        options.today = [today] { return today; };
    }
}

// The port argument is only for the failure messages; the server listens on the one in its own
// options. Particular causes are tested before the general message, as each has its own remedy.
QString listen(PaperServer& server, quint16 port, const QString& program, const Say& say) {
    if (!server.listen()) {
        if (server.tokenUnwritten())
            return QStringLiteral("the token programs need to connect cannot be written: %1; "
                                  "give --token-file FILE for a file that can be")
                .arg(server.errorString());
        if (server.portInUse())
            return QStringLiteral("port %1 on 127.0.0.1 is already in use (by another %2?): stop "
                                  "what uses it, or start with --port N for another port")
                .arg(port)
                .arg(QString(program).replace(QLatin1Char('-'), QLatin1Char(' ')));
        return QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
            .arg(port)
            .arg(server.errorString());
    }
    // The token file is in place before this line: a program started on it connects.
    if (!server.tokenPath().isEmpty())
        say(QStringLiteral("token in %1 (readable by this user only)").arg(server.tokenPath()));
    else
        say(QStringLiteral("no token (--no-token): any program of any user of this machine may "
                           "connect and trade on this account"));
    // Asks the server for its port, because with --port 0 the system picks one and the argument is
    // still 0.
    say(QStringLiteral("%1 listening on 127.0.0.1:%2").arg(program).arg(server.port()));
    return {};
}

// Blocks until the application quits. The window is built on the server, catalog and account, so
// the caller must keep all three alive until this returns.
int run(PaperServer& server, const paper::ContractCatalog& catalog, const paper::Account& account,
        bool withConsole, const QString& program, const Say& say) {
    // The console lives as long as the event loop; closing it ends the run.
    std::unique_ptr<console::ConsoleWindow> window;
    if (withConsole) {
        console::ConsoleWindow::Options consoleOptions;
        consoleOptions.account = &account;
        window = std::make_unique<console::ConsoleWindow>(server, catalog, consoleOptions);
        window->show();
    }
    const int status = QCoreApplication::exec();
    // Takes the console down while the server and account still exist, and before the line that
    // says the program has stopped.
    window.reset();
    say(QStringLiteral("%1 stopped").arg(program));
    return status;
}

} // namespace paper::start
