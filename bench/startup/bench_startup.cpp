// Start-up of the four executables as a user meets it: exec to the first
// painted frame of the window on a real X server (an Xvfb of the bench's own),
// a new process each trial, beside a bare Qt program with the same controls
// (bench/startup/bare, no project code) started the same way in the same run.
// Velquor, Dastrin and Pomeral start against a running paper workstation, as
// they are used; the paper workstation starts with its console on an account
// file on disk of a few fills and of many (a fresh copy each trial).
//
// First paint: each process, asked by TOOLS_FIRST_PAINT_MARK, writes
// "first-paint <CLOCK_MONOTONIC ns> <window>" to standard error in the event-loop turn
// after its first paint event (the frame has gone to the server by then); the
// bare programs do the same. One untimed start of each first, so the files
// are in the page cache for every trial alike; trials alternate which goes
// first.
//
//   bench_startup [--trials N] [--fills SMALL,LARGE] [--only velquor|dastrin|pomeral|console]

#include "bench/median.h"
#include "bench/private_runtime.h"
#include "fills_account.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An X server of the bench's own, on the first display number it finds free.
class Xvfb {
public:
    bool start() {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        while (m_process.waitForReadyRead(10000)) {
            m_line += m_process.readAllStandardOutput();
            if (m_line.contains('\n'))
                return true;
        }
        return false;
    }
    QString display() const { return QStringLiteral(":") + QString::fromLatin1(m_line.trimmed()); }
    ~Xvfb() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QByteArray m_line;
};

struct Launch {
    QString program;
    QStringList arguments;
    QByteArray window; // the objectName of the window that must paint first
};

// Exec to the first painted frame, in ns; nullopt when none came in 60 s.
std::optional<qint64> firstPaint(const Launch& launch, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    process.setStandardOutputFile(QProcess::nullDevice());
    const qint64 startedNs = monotonicNs();
    process.start(launch.program, launch.arguments);
    std::optional<qint64> painted;
    QByteArray seen;
    QByteArray mark;
    while (mark.isEmpty() && process.waitForReadyRead(60000)) {
        seen += process.readAllStandardError();
        const qsizetype at = seen.indexOf("first-paint ");
        if (at >= 0 && seen.indexOf('\n', at) > at)
            mark = seen.mid(at, seen.indexOf('\n', at) - at);
    }
    // "first-paint <ns> <window>": a box about a failed start is no start.
    const QList<QByteArray> fields = mark.split(' ');
    if (fields.size() == 3 && fields[2] == launch.window)
        painted = fields[1].toLongLong() - startedNs;
    else
        std::fprintf(stderr, "%s painted not its window (%s): %s\n", qPrintable(launch.program),
                     launch.window.constData(), seen.constData());
    process.kill();
    process.waitForFinished(10000);
    return painted;
}

struct Pair {
    std::vector<double> projectMs;
    std::vector<double> bareMs;
};

// `trials` starts of each, alternating which goes first, after one untimed
// start of each. `before` runs ahead of each start (a fresh account copy).
bool runPair(const Launch& project, const Launch& bare, const QProcessEnvironment& environment,
             int trials, Pair& pair, const std::function<void()>& before = {}) {
    for (int i = -1; i < trials; ++i) {
        for (const bool projectTurn : {i % 2 == 0, i % 2 != 0}) {
            if (before)
                before();
            const std::optional<qint64> ns = firstPaint(projectTurn ? project : bare, environment);
            if (!ns)
                return false;
            if (i >= 0)
                (projectTurn ? pair.projectMs : pair.bareMs).push_back(double(*ns) / 1e6);
        }
    }
    return true;
}

void printHeader(int trials) {
    std::printf("exec to first painted frame on Xvfb, %d cold process starts each, ms\n", trials);
    std::printf("%-34s %9s %9s | %9s %9s | %8s %8s\n", "", "median", "worst", "bare med",
                "bare wst", "x median", "x worst");
}

void printPair(const char* name, const Pair& pair) {
    const bench::Spread project = bench::spreadOf(pair.projectMs, bench::Worse::Higher);
    const bench::Spread bare = bench::spreadOf(pair.bareMs, bench::Worse::Higher);
    std::printf("%-34s %9.1f %9.1f | %9.1f %9.1f | %8.2f %8.2f\n", name, project.median,
                project.worst, bare.median, bare.worst, project.median / bare.median,
                project.worst / bare.worst);
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr, "usage: bench_startup [--trials N] [--fills SMALL,LARGE] "
                         "[--only velquor|dastrin|pomeral|console]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::PrivateRuntime runtime;
    int trials = 15;
    QList<int> fillSizes{1000, 100000};
    QString only;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--trials") && i + 1 < args.size())
            trials = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--fills") && i + 1 < args.size()) {
            fillSizes.clear();
            for (const QString& size : args[++i].split(u','))
                fillSizes << std::max(0, size.toInt());
        } else if (args[i] == QLatin1String("--only") && i + 1 < args.size())
            only = args[++i];
        else
            return usage();
    }

    Xvfb xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start (scripts/install-deps installs "
                             "it)\n");
        return 1;
    }
    const QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
    environment.insert(QStringLiteral("TOOLS_FIRST_PAINT_MARK"), QStringLiteral("1"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));

    // The workstation the three programs connect to, as they are used.
    const quint16 port = freePort();
    QProcess workstation;
    workstation.setProcessEnvironment(environment);
    workstation.setStandardOutputFile(QProcess::nullDevice());
    workstation.start(QStringLiteral(PAPER_WORKSTATION_PATH),
                      {QStringLiteral("--headless"), QStringLiteral("--port"),
                       QString::number(port), QStringLiteral("--account"),
                       folder.filePath(QStringLiteral("programs.sqlite"))});
    if (!workstation.waitForStarted()) {
        std::fprintf(stderr, "bench_startup: the paper workstation did not start\n");
        return 1;
    }
    QProcessEnvironment programs = environment;
    programs.insert(QStringLiteral("WORKSTATION_ADDRESS"),
                    QStringLiteral("127.0.0.1:%1").arg(port));

    printHeader(trials);
    const struct {
        const char* name;
        const char* project;
        const char* bare;
    } windows[] = {{"velquor", VELQUOR_PATH, BARE_VELQUOR_PATH},
                   {"dastrin", DASTRIN_PATH, BARE_DASTRIN_PATH},
                   {"pomeral", POMERAL_PATH, BARE_POMERAL_PATH}};
    bool ok = true;
    for (const auto& window : windows) {
        if (!only.isEmpty() && only != QLatin1String(window.name))
            continue;
        Pair pair;
        if (!runPair({QString::fromLatin1(window.project), {}, "Form1"},
                     {QString::fromLatin1(window.bare), {}, "Form1"}, programs, trials, pair)) {
            ok = false;
            continue;
        }
        printPair(window.name, pair);
    }
    workstation.terminate();
    workstation.waitForFinished(10000);

    if (!only.isEmpty() && only != QLatin1String("console"))
        return ok ? 0 : 1;
    for (const int fills : fillSizes) {
        const QString made = folder.filePath(QStringLiteral("made-%1.sqlite").arg(fills));
        const QString failure = bench::startup::makeFillsAccount(made, fills);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "bench_startup: %s\n", qPrintable(failure));
            return 1;
        }
        const QString trial = folder.filePath(QStringLiteral("trial.sqlite"));
        // Each copy is written to the disk before the start, as a user's
        // account is (its last close synced it): the start syncs the file,
        // and would otherwise pay for writing back the bench's own copy.
        const auto copyAccount = [&] {
            for (const QString& side : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                        QStringLiteral("-lastwrite")}) {
                QFile::remove(trial + side);
                if (QFile::exists(made + side) && QFile::copy(made + side, trial + side)) {
                    QFile copy(trial + side);
                    if (copy.open(QIODevice::ReadWrite))
                        ::fsync(copy.handle());
                }
            }
        };
        const Launch console{
            QStringLiteral(PAPER_WORKSTATION_PATH),
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--account"), trial},
            "paperConsole"};
        Pair pair;
        if (!runPair(console, {QStringLiteral(BARE_CONSOLE_PATH), {}, "paperConsole"}, environment,
                     trials, pair, copyAccount)) {
            ok = false;
            continue;
        }
        const QByteArray name = QStringLiteral("paper-workstation, %1 fills").arg(fills).toUtf8();
        printPair(name.constData(), pair);
    }
    std::printf("target: x median and x worst <= 1.10 for every program\n");
    return ok ? 0 : 1;
}
