// The trade log is rewritten whole after every order. This times sendOrder
// with the log at several sizes, each beside setting the same whole text into
// a bare box of the same kind in the same run, and prints both with their ratio.

#include "orderdesk/order_desk.h"
#include "orderdesk/testing/recording_control.h"
#include "toolkit/text_box.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The box the windows show the log in.
toolkit::TextBox* makeLogBox() {
    auto* box = new toolkit::TextBox;
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->resize(505, 57);
    box->show();
    return box;
}

double medianOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void sendOne(OrderDesk& desk) {
    desk.sendOrder("SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", 4323.25, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int samples = 7;

    std::printf("%-8s %14s %14s %8s\n", "orders", "sendOrder ms", "bare set ms", "ratio");
    for (const int size : {10, 1000, 10000, 32766}) {
        RecordingControl control;
        OrderDesk desk;
        toolkit::TextBox* deskBox = makeLogBox();
        toolkit::TextBox* bareBox = makeLogBox();
        // Fill without showing, then time the orders that take the log past `size`.
        desk.attachWindow(&control, {});
        desk.initOrderDesk();
        for (int i = 0; i < size - samples; ++i)
            sendOne(desk);
        desk.attachWindow(&control, [deskBox](const QString& text) { deskBox->setPlainText(text); });

        std::vector<double> deskTimes, bareTimes;
        QElapsedTimer timer;
        for (int i = 0; i < samples; ++i) {
            timer.start();
            sendOne(desk);
            QApplication::processEvents();
            deskTimes.push_back(timer.nsecsElapsed() / 1e6);

            const QString text = desk.tradeLog().text();
            timer.start();
            bareBox->setPlainText(text);
            QApplication::processEvents();
            bareTimes.push_back(timer.nsecsElapsed() / 1e6);
        }
        const double deskMs = medianOf(deskTimes);
        const double bareMs = medianOf(bareTimes);
        std::printf("%-8d %14.3f %14.3f %8.2f\n", size, deskMs, bareMs, deskMs / bareMs);
        delete deskBox;
        delete bareBox;
    }
    std::printf("target: ratio <= 1.2 at every size; bare set within 16 ms at 32766\n");
    return 0;
}
