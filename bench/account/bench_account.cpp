// The paper account at scale, and what its writes cost.
//
//   bench_account scale [--cache DIR] [--sizes N,N,...] [--trials N] [--tick-ms N]
//                       [--no-console]
//   bench_account [FOLDER]            (the cost of each write; see write_costs.h)
//
// Scale: accounts of 0, 100,000, 1,000,000 and 10,000,000 finished orders
// beside an empty one, made once through the account's own writer into the
// cache folder (default: bench-accounts in the build folder; the largest
// takes minutes). Each trial runs the real paper workstation on one and
// times the process start to a new session answered, its peak memory, and
// the catch-up of a 50,000-order session while another connection's ticks
// are watched (its longest wait in market steps); then the console's start
// to its first paint, in a process of its own. Median and worst of the
// trials, each beside the empty account's median (the catch-up beside the
// account with no other history).

#include "account_builder.h"
#include "console_trial.h"
#include "server_trial.h"

#include "bench/private_runtime.h"
#include "write_costs.h"

#include "bench/median.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace bench::account;

struct Figures {
    std::vector<double> startMs, rssMb, catchUpMs, gapSteps, pingMs, paintMs, paintRssMb;
    qint64 catchUpOrders = 0;
};

// Every figure here is worse higher (a time, memory, steps missed).
double worstOf(const std::vector<double>& values) {
    return bench::worstOf(values, bench::Worse::Higher);
}

double medianOf(const std::vector<double>& values) {
    return bench::medianOf(values);
}

// The console's first paint in a process of its own: ms from its start, and
// its peak memory then.
bool consoleTrial(const QString& account, double& paintMs, double& rssMb) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) &&
        !env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    QElapsedTimer since;
    since.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("console-trial"), account});
    QByteArray out;
    while (!out.contains('\n')) {
        if (!child.waitForReadyRead(600000))
            return false;
        out += child.readAllStandardOutput();
    }
    paintMs = static_cast<double>(since.nsecsElapsed()) / 1e6;
    const QList<QByteArray> words = out.trimmed().split(' ');
    rssMb = words.size() > 1 ? words[1].toDouble() / 1024.0 : 0;
    child.waitForFinished(60000);
    return words.value(0) == "painted";
}

QString cached(const QString& cache, const QString& name, qint64 history, bool bare) {
    const QString path = cache + QStringLiteral("/account-%1.sqlite").arg(name);
    if (QFileInfo::exists(path))
        return path;
    const QString building = path + QStringLiteral(".building");
    std::printf("making %s (%lld finished orders of other sessions)...\n", qPrintable(path),
                static_cast<long long>(history));
    std::fflush(stdout);
    QElapsedTimer took;
    took.start();
    if (const QString error = buildAccount(building, history, bare); !error.isEmpty())
        qFatal("%s", qPrintable(error));
    QFile::rename(building + QStringLiteral("-lastwrite"), path + QStringLiteral("-lastwrite"));
    QFile::rename(building, path);
    std::printf("  made in %.0f s, %.0f MB\n", static_cast<double>(took.elapsed()) / 1000.0,
                static_cast<double>(QFileInfo(path).size()) / 1048576.0);
    return path;
}

int scale(const QStringList& args) {
    QString cache = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/.."))
                        .absoluteFilePath(QStringLiteral("bench-accounts"));
    std::vector<qint64> sizes{0, 100000, 1000000, 10000000};
    int trials = 3;
    int tickMs = 50;
    bool console = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--cache") && i + 1 < args.size()) {
            cache = args[++i];
        } else if (arg == QLatin1String("--sizes") && i + 1 < args.size()) {
            sizes.clear();
            for (const QString& size : args[++i].split(u','))
                sizes.push_back(size.toLongLong());
        } else if (arg == QLatin1String("--trials") && i + 1 < args.size()) {
            trials = std::max(1, args[++i].toInt());
        } else if (arg == QLatin1String("--tick-ms") && i + 1 < args.size()) {
            tickMs = std::max(1, args[++i].toInt());
        } else if (arg == QLatin1String("--no-console")) {
            console = false;
        } else {
            qFatal("unknown argument %s", qPrintable(arg));
        }
    }
    QDir().mkpath(cache);
    const QString executable = QStringLiteral(PAPER_WORKSTATION_PATH);

    struct Row {
        QString label;
        QString path;
        Figures figures;
    };
    std::vector<Row> rows;
    rows.push_back({QStringLiteral("empty"), cached(cache, QStringLiteral("empty"), 0, true), {}});
    for (const qint64 size : sizes)
        rows.push_back(
            {QString::number(size), cached(cache, QString::number(size), size, false), {}});

    // Round after round over every account, so that the machine's other load
    // falls on all of them alike.
    for (int t = 0; t < trials; ++t) {
        for (Row& row : rows) {
            const bool catchUp = row.label != QLatin1String("empty");
            const ServerTrial trial = runServerTrial(executable, row.path, tickMs, catchUp);
            if (!trial.ok)
                qFatal("%s: %s", qPrintable(row.label), qPrintable(trial.error));
            Figures& f = row.figures;
            f.startMs.push_back(trial.startMs);
            f.rssMb.push_back(static_cast<double>(trial.peakRssKb) / 1024.0);
            if (catchUp) {
                f.catchUpMs.push_back(trial.catchUpMs);
                f.gapSteps.push_back(trial.largestGapSteps);
                f.pingMs.push_back(trial.pingMs);
                f.catchUpOrders = trial.catchUpOrders;
            }
            if (console) {
                double paintMs = 0;
                double paintRss = 0;
                if (!consoleTrial(row.path, paintMs, paintRss))
                    qFatal("%s: the console did not paint", qPrintable(row.label));
                f.paintMs.push_back(paintMs);
                f.paintRssMb.push_back(paintRss);
            }
            std::printf("  %s trial %d: start %.1f ms, peak %.1f MB, catch-up %.1f ms (%lld "
                        "statuses, ticks waited at most %.2f steps, heartbeat answered in %.1f "
                        "ms)%s\n",
                        qPrintable(row.label), t + 1, trial.startMs,
                        static_cast<double>(trial.peakRssKb) / 1024.0, trial.catchUpMs,
                        static_cast<long long>(trial.catchUpOrders), trial.largestGapSteps,
                        trial.pingMs,
                        console ? qPrintable(QStringLiteral(", console painted in %1 ms")
                                                 .arg(row.figures.paintMs.back(), 0, 'f', 1))
                                : "");
            std::fflush(stdout);
        }
    }

    const Figures& empty = rows.front().figures;
    const Figures& none = rows.size() > 1 ? rows[1].figures : empty;
    const auto ratio = [](double value, double base) { return base > 0 ? value / base : 0.0; };
    std::printf("\nmedian (worst) of %d trials; x: beside the empty account's median (the "
                "catch-up beside the account with no other history); step %d ms\n",
                trials, tickMs);
    std::printf("%-10s %22s %24s %24s %16s %10s %22s %9s\n", "orders", "start to new session",
                "peak memory", "catch-up of 50,000", "ticks' gap", "heartbeat",
                "console first paint", "its peak");
    for (const Row& row : rows) {
        const Figures& f = row.figures;
        const double start = medianOf(f.startMs);
        const double rss = medianOf(f.rssMb);
        std::printf("%-10s %7.1f ms %4.2fx (%4.2fx) %6.1f MB +%5.1f (+%5.1f) ",
                    qPrintable(row.label), start, ratio(start, medianOf(empty.startMs)),
                    ratio(worstOf(f.startMs), medianOf(empty.startMs)), rss,
                    rss - medianOf(empty.rssMb), worstOf(f.rssMb) - medianOf(empty.rssMb));
        if (f.catchUpMs.empty()) {
            std::printf("%24s %16s %10s ", "-", "-", "-");
        } else {
            const double catchUp = medianOf(f.catchUpMs);
            std::printf("%7.1f ms %4.2fx (%4.2fx) %6.2f (%4.2f) st %7.1f ms ", catchUp,
                        ratio(catchUp, medianOf(none.catchUpMs)),
                        ratio(worstOf(f.catchUpMs), medianOf(none.catchUpMs)), medianOf(f.gapSteps),
                        worstOf(f.gapSteps), medianOf(f.pingMs));
        }
        if (f.paintMs.empty()) {
            std::printf("%22s %9s\n", "-", "-");
        } else {
            const double paint = medianOf(f.paintMs);
            std::printf("%7.1f ms %4.2fx (%4.2fx) %6.1f MB\n", paint,
                        ratio(paint, medianOf(empty.paintMs)),
                        ratio(worstOf(f.paintMs), medianOf(empty.paintMs)), medianOf(f.paintRssMb));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && qstrcmp(argv[1], "console-trial") == 0)
        return runConsoleTrial(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    const bench::PrivateRuntime runtime;
    QStringList args = QCoreApplication::arguments().mid(1);
    if (!args.isEmpty() && args.front() == QLatin1String("scale"))
        return scale(args.mid(1));
    return measureWriteCosts(args.isEmpty() ? QDir::currentPath() : args.front());
}
