// The trade log in its box. First the peak memory a full log adds (resident
// set growth) beside the log's text in UTF-16. Then sendOrder with the log at
// several sizes, including the next paint of the box, each beside appending
// the same one line to a bare QPlainTextEdit holding the same log, in the same
// run; prints both medians and their ratio.

#include "bench/median.h"
#include "orderdesk/order_desk.h"
#include "orderdesk/platform_control.h"
#include "toolkit/log_box.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A control that takes every call and does nothing, so only the desk is timed.
class NullControl final : public PlatformControl {
public:
    void openConnection(const QString&, qint32) override {}
    void postConnectRequest() override {}
    void subscribeQuotes(qint32, const QString&, const QString&, const QString&, float,
                         const QString&, const QString&, const QString&) override {}
    void unsubscribeQuotes(qint32) override {}
    void submitOrder(qint32, const QString&, qint32, const QString&, const QString&, const QString&,
                     float, const QString&, const QString&, const QString&, const QString&, float,
                     float) override {}
    void setOrderGroup(OrderGroup) override {}
    bool canSubmitOrder() const override { return true; }
    QString orderReason(qint32) const override { return {}; }
    bool quotesLive() const override { return true; }
};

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

void measureMemory() {
    NullControl control;
    OrderDesk desk;
    auto box = std::make_unique<toolkit::LogBox>();
    placeLikeText1(box.get());
    box->show();
    box->showMessage(QStringLiteral("Place your entry price..."));
    desk.attachWindow(&control, [&box](const QString& line) { box->appendLogLine(line); });
    desk.initOrderDesk();
    QApplication::processEvents();
    const long before = statusKb("VmRSS");
    while (desk.remainingCapacity() > 0) {
        desk.sendOrder(kTicket);
        QCoreApplication::sendPostedEvents(box.get(), QEvent::MetaCall);
        if (desk.tradeLog().size() % 64 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    const long peak = statusKb("VmHWM");
    const double textKb = double(desk.tradeLog().text().size()) * 2 / 1024;
    std::printf("full log (%d orders): peak RSS growth %ld kB, log text in UTF-16 %.0f kB, "
                "ratio %.2f (target <= 2)\n",
                desk.tradeLog().size(), peak - before, textKb, double(peak - before) / textKb);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    measureMemory();

    const int samples = 41;
    std::printf("%-8s %16s %16s %8s\n", "orders", "sendOrder ms", "bare append ms", "ratio");
    for (const int size : {10, 1000, 10000, 32766}) {
        std::vector<double> deskTimes, bareTimes;
        int unpainted = 0;
        QElapsedTimer timer;
        for (int i = 0; i < samples; ++i) {
            // A log one order short of `size` on screen in Text1, and the same
            // lines in a bare box, as in a window that has been trading a while.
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
            for (int k = 0; k < size - 1; ++k) {
                desk.sendOrder(kTicket);
                bareBox.appendPlainText(desk.tradeLog().line(k));
            }
            deskBox.showPendingLines();
            const QString nextLine = [&] {
                OrderDesk twin; // the line the next order will show
                twin.attachWindow(&control, {});
                for (int k = 0; k < size; ++k)
                    twin.sendOrder(kTicket);
                return twin.tradeLog().line(size - 1);
            }();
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
            // Which goes first alternates, so neither always finds the caches
            // warmed by the other.
            const auto timeDesk = [&] {
                timer.start();
                desk.sendOrder(kTicket);
                // The line the box shows once the handler has returned.
                QCoreApplication::sendPostedEvents(&deskBox, QEvent::MetaCall);
                unpainted += !paintNow(deskBox, deskPaints);
                deskTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
            };
            const auto timeBare = [&] {
                timer.start();
                bareBox.appendPlainText(nextLine);
                unpainted += !paintNow(bareBox, barePaints);
                bareTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
            };
            if (i % 2 == 0) {
                timeDesk();
                timeBare();
            } else {
                timeBare();
                timeDesk();
            }
            if (deskBox.toPlainText() != bareBox.toPlainText())
                std::printf("  the two boxes differ at %d orders\n", size);
        }
        const double deskMs = bench::medianOf(deskTimes);
        const double bareMs = bench::medianOf(bareTimes);
        std::printf("%-8d %16.3f %16.3f %8.2f%s\n", size, deskMs, bareMs, deskMs / bareMs,
                    unpainted ? "  (some timings saw no paint)" : "");
    }
    std::printf("target: ratio <= 1.2 at every size; sendOrder within 16 ms at 32766\n");
    return 0;
}
