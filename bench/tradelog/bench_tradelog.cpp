// The trade log in its box. First the peak memory a full log adds (resident
// set growth) beside the log's text in UTF-16: for the order desk alone, the
// desk with a bare QPlainTextEdit, and the desk with the log box (also with a
// message before the last order, so the box takes its log back); each in a
// process of its own, and the resident set after malloc_trim beside it.
//
// Then sendOrder with the log at several sizes, including the next paint of
// the box, each beside appending the same one line to a bare QPlainTextEdit
// holding the same log, in the same run: the median of one order, and over
// a run of orders one after the other (in which the box joins older lines
// once) the mean and the worst order, with their ratios.

#include "bench/median.h"
#include "bench/null_control.h"
#include "orderdesk/order_desk.h"
#include "orderdesk/platform_control.h"
#include "toolkit/log_box.h"
#include "velquor_link_memory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>
#include <vector>

using orderdesk::OrderDesk;
using orderdesk::OrderTicket;
using orderdesk::TradeLog;

namespace {

using bench::NullControl;

// Counts the paints of a box's viewport, so a timing that saw none is known.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

const OrderTicket kTicket{"SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", 4323.25, 0};

// kB of a /proc/self/status field ("VmRSS", "VmHWM").
long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    return 0;
}

template <typename Box> void placeLikeText1(Box* box) {
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->resize(505, 57);
}

// What a memory run puts the full log into.
enum class Holder { DeskAlone, BareBox, LogBox, LogBoxAfterMessage };

const char* nameOf(Holder holder) {
    switch (holder) {
    case Holder::DeskAlone:
        return "desk";
    case Holder::BareBox:
        return "bare";
    case Holder::LogBox:
        return "logbox";
    case Holder::LogBoxAfterMessage:
        return "logbox-message";
    }
    return "";
}

// Fills a log to the full 32,767 orders in this process, as a window does,
// and prints the peak resident set growth beside the log's text in UTF-16.
// Each holder runs in a process of its own, so no peak or heap is another's.
void measureMemory(Holder holder) {
    NullControl control;
    OrderDesk desk;
    QPlainTextEdit bare;
    toolkit::LogBox box;
    QPlainTextEdit* shown = holder == Holder::BareBox ? &bare : &box;
    placeLikeText1(shown);
    bare.setReadOnly(true);
    bare.setUndoRedoEnabled(false);
    shown->show();
    box.showMessage(QStringLiteral("Place your entry price..."));
    std::function<void(const QString&)> toBox;
    if (holder == Holder::BareBox)
        toBox = [&bare](const QString& line) { bare.appendPlainText(line); };
    else if (holder != Holder::DeskAlone)
        toBox = [&box](const QString& line) { box.appendLogLine(line); };
    desk.attachWindow(
        &control, toBox ? toBox : [](const QString&) {});
    desk.initOrderDesk();
    QApplication::processEvents();
    const long before = statusKb("VmRSS");
    while (desk.remainingCapacity() > 0) {
        // The last order comes after a message, which sends the log behind it.
        if (holder == Holder::LogBoxAfterMessage && desk.remainingCapacity() == 1)
            box.showMessage(QStringLiteral("You still have a live unfilled Long Market Order !!"));
        desk.sendOrder(kTicket);
        box.showPendingLines();
        if (desk.tradeLog().size() % 64 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    const long peak = statusKb("VmHWM") - before;
    const long after = statusKb("VmRSS") - before;
    malloc_trim(0);
    const long trimmed = statusKb("VmRSS") - before;
    const double textKb = double(desk.tradeLog().text().size()) * 2 / 1024;
    if (holder != Holder::DeskAlone &&
        shown->toPlainText() + QStringLiteral("\n") !=
            desk.tradeLog().text().replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
        std::printf("  the box's text differs from the log\n");
    std::printf("%-16s %10ld %10.2f %10ld %10ld %10.0f\n", nameOf(holder), peak, peak / textKb,
                after, trimmed, textKb);
}

// Runs each memory measurement in a fresh process of this program.
void measureMemoryApart() {
    constexpr int kRuns = 3;
    std::printf("full log (%d orders), growth of the resident set in kB, each holder in %d "
                "processes of its own: the median run and the worst\n",
                TradeLog::kMaxOrders, kRuns);
    std::printf("%-16s %10s %10s %10s %10s %10s %10s\n", "holder", "peak", "peak/text",
                "worst peak", "worst p/t", "trimmed", "text kB");
    for (const char* holder : {"desk", "bare", "logbox", "logbox-message", "velquor+link"}) {
        // A run prints: holder, peak, peak/text, at end, trimmed, text kB.
        std::vector<QList<QByteArray>> rows;
        for (int i = 0; i < kRuns; ++i) {
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--memory"), QString::fromLatin1(holder)});
            run.waitForFinished(-1);
            const QList<QByteArray> lines = run.readAllStandardOutput().split('\n');
            for (const QByteArray& line : lines) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() == 6 && fields[0] == holder)
                    rows.push_back(fields);
                else if (!line.trimmed().isEmpty())
                    std::printf("  %s\n", line.constData());
            }
        }
        if (rows.empty()) {
            std::printf("%-16s not measured\n", holder);
            continue;
        }
        std::sort(rows.begin(), rows.end(),
                  [](const auto& x, const auto& y) { return x[2].toDouble() < y[2].toDouble(); });
        const QList<QByteArray>& median = rows[rows.size() / 2];
        const QList<QByteArray>& worst = rows.back();
        std::printf("%-16s %10s %10s %10s %10s %10s %10s\n", holder, median[1].constData(),
                    median[2].constData(), worst[1].constData(), worst[2].constData(),
                    median[4].constData(), median[5].constData());
    }
    std::printf("velquor+link: Velquor's window, desk and real link to a paper workstation\n");
    std::printf("target: logbox, logbox-message and velquor+link peak/text <= 2 (the desk's "
                "and the link's own shares included)\n\n");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--memory" && QByteArray(argv[2]) == "velquor+link")
        return bench::tradelog::measureVelquorWithLink(PAPER_WORKSTATION_PATH) ? 0 : 1;
    if (argc == 3 && QByteArray(argv[1]) == "--memory") {
        for (const Holder holder :
             {Holder::DeskAlone, Holder::BareBox, Holder::LogBox, Holder::LogBoxAfterMessage})
            if (QByteArray(argv[2]) == nameOf(holder))
                measureMemory(holder);
        return 0;
    }
    measureMemoryApart();

    const int samples = 41;
    // Orders timed one after the other before the last one: the box joins its
    // older lines this many at a time, so one such run holds one join.
    const int run = toolkit::LogBox::kJoinedAtOnce;
    std::printf("%-8s %14s %14s %7s %7s | %d in a row: %11s %11s %7s | %11s %11s %11s %11s\n",
                "orders", "sendOrder ms", "bare ms", "ratio", "worst", run, "mean ms", "bare mean",
                "ratio", "worst med", "bare wst m", "worst wst", "bare wst w");
    for (const int size : {10, 1000, 10000, 32766}) {
        std::vector<double> deskTimes, bareTimes, deskWorst, bareWorst;
        double deskRunMs = 0, bareRunMs = 0;
        int runOrders = 0;
        int unpainted = 0;
        QElapsedTimer timer;
        for (int i = 0; i < samples; ++i) {
            // A log one run and one order short of `size` on screen in Text1,
            // and the same lines in a bare box, as in a window that has been
            // trading a while.
            const int prefill = qMax(0, size - 1 - run);
            NullControl control;
            OrderDesk desk;
            toolkit::LogBox deskBox;
            QPlainTextEdit bareBox;
            placeLikeText1(&deskBox);
            placeLikeText1(&bareBox);
            bareBox.setReadOnly(true);
            bareBox.setUndoRedoEnabled(false);
            desk.attachWindow(&control,
                              [&deskBox](const QString& line) { deskBox.appendLogLine(line); });
            desk.initOrderDesk();
            for (int k = 0; k < prefill; ++k) {
                desk.sendOrder(kTicket);
                bareBox.appendPlainText(desk.tradeLog().line(k));
            }
            deskBox.showPendingLines();
            OrderDesk twin; // the lines the next orders will show
            twin.attachWindow(&control, {});
            for (int k = 0; k < size; ++k)
                twin.sendOrder(kTicket);
            deskBox.show();
            bareBox.show();
            QApplication::processEvents();
            PaintCounter deskPaints, barePaints;
            deskBox.viewport()->installEventFilter(&deskPaints);
            bareBox.viewport()->installEventFilter(&barePaints);

            // The next paint is part of the work: the events the change posted,
            // and the box painted now if they did not paint it yet.
            const auto paintNow = [](QPlainTextEdit& box, PaintCounter& counter) {
                const int paints = counter.paints;
                QApplication::processEvents();
                if (counter.paints == paints)
                    box.viewport()->repaint();
                return counter.paints > paints;
            };
            const auto timeDesk = [&] {
                timer.start();
                desk.sendOrder(kTicket);
                // The line the box shows a frame later, shown now.
                deskBox.showPendingLines();
                unpainted += !paintNow(deskBox, deskPaints);
                return double(timer.nsecsElapsed()) / 1e6;
            };
            int bareLines = prefill;
            const auto timeBare = [&] {
                timer.start();
                bareBox.appendPlainText(twin.tradeLog().line(bareLines++));
                unpainted += !paintNow(bareBox, barePaints);
                return double(timer.nsecsElapsed()) / 1e6;
            };
            // Which goes first alternates, so neither always finds the caches
            // warmed by the other.
            const auto both = [&](bool deskFirst, double& deskMs, double& bareMs) {
                if (deskFirst) {
                    deskMs = timeDesk();
                    bareMs = timeBare();
                } else {
                    bareMs = timeBare();
                    deskMs = timeDesk();
                }
            };
            double worstDesk = 0, worstBare = 0;
            for (int k = prefill; k < size - 1; ++k) {
                double deskMs = 0, bareMs = 0;
                both((i + k) % 2 == 0, deskMs, bareMs);
                deskRunMs += deskMs;
                bareRunMs += bareMs;
                ++runOrders;
                worstDesk = qMax(worstDesk, deskMs);
                worstBare = qMax(worstBare, bareMs);
            }
            deskWorst.push_back(worstDesk);
            bareWorst.push_back(worstBare);
            double deskMs = 0, bareMs = 0;
            both(i % 2 == 0, deskMs, bareMs);
            deskTimes.push_back(deskMs);
            bareTimes.push_back(bareMs);
            if (deskBox.toPlainText() != bareBox.toPlainText())
                std::printf("  the two boxes differ at %d orders\n", size);
        }
        using bench::Worse;
        const double deskMs = bench::medianOf(deskTimes);
        const double bareMs = bench::medianOf(bareTimes);
        std::vector<double> ratios;
        for (std::size_t k = 0; k < deskTimes.size(); ++k)
            ratios.push_back(deskTimes[k] / bareTimes[k]);
        std::printf("%-8d %14.3f %14.3f %7.2f %7.2f | %9s %11.3f %11.3f %7.2f | %11.3f %11.3f "
                    "%11.3f %11.3f%s\n",
                    size, deskMs, bareMs, deskMs / bareMs, bench::worstOf(ratios, Worse::Higher),
                    "", deskRunMs / runOrders, bareRunMs / runOrders, deskRunMs / bareRunMs,
                    bench::medianOf(deskWorst), bench::medianOf(bareWorst),
                    bench::worstOf(deskWorst, Worse::Higher),
                    bench::worstOf(bareWorst, Worse::Higher),
                    unpainted ? "  (some timings saw no paint)" : "");
    }
    std::printf("target: ratio <= 1.2 at every size; sendOrder within 16 ms at 32766 (ratio: "
                "median of the samples, worst: the worst sample's ratio; the worst of a run as "
                "its median and its worst over the samples)\n");
    return 0;
}
