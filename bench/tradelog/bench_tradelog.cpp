// The trade log is rewritten whole after every order. This times sendOrder
// with the log at several sizes, each beside setting the same whole text into
// a bare box of the same kind in the same run, and prints both with their ratio.

#include "bench/median.h"
#include "orderdesk/order_desk.h"
#include "orderdesk/platform_control.h"
#include "toolkit/text_box.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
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

// The box the windows show the log in.
toolkit::TextBox* makeLogBox() {
    auto* box = new toolkit::TextBox;
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->resize(505, 57);
    box->show();
    return box;
}

void sendOne(OrderDesk& desk) {
    desk.sendOrder("SELL", 1, "ES", "FUT", "200209", 0, "", "GLOBEX", "", "LMT", 4323.25, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int samples = 31;

    std::printf("%-8s %14s %14s %8s\n", "orders", "sendOrder ms", "bare set ms", "ratio");
    for (const int size : {10, 1000, 10000, 32766}) {
        std::vector<double> deskTimes, bareTimes;
        QElapsedTimer timer;
        for (int i = 0; i < samples; ++i) {
            // A log one order short of `size`, already on screen in both boxes,
            // as in a window that has been trading for a while.
            NullControl control;
            OrderDesk desk;
            toolkit::TextBox* deskBox = makeLogBox();
            toolkit::TextBox* bareBox = makeLogBox();
            desk.attachWindow(&control, {});
            desk.initOrderDesk();
            for (int k = 0; k < size - 1; ++k)
                sendOne(desk);
            deskBox->setPlainText(desk.tradeLog().text());
            bareBox->setPlainText(desk.tradeLog().text());
            QApplication::processEvents();
            desk.attachWindow(&control,
                              [deskBox](const QString& text) { deskBox->setPlainText(text); });

            // The order that takes the log to `size`, shown; and the same whole
            // text set into a bare box of the same kind. Which goes first
            // alternates, so neither always finds the caches warmed by the other.
            const auto timeDesk = [&] {
                timer.start();
                sendOne(desk);
                QApplication::processEvents();
                deskTimes.push_back(timer.nsecsElapsed() / 1e6);
            };
            const auto timeBare = [&](const QString& text) {
                timer.start();
                bareBox->setPlainText(text);
                QApplication::processEvents();
                bareTimes.push_back(timer.nsecsElapsed() / 1e6);
            };
            if (i % 2 == 0) {
                timeDesk();
                timeBare(desk.tradeLog().text());
            } else {
                OrderDesk twin; // the same log one order on, made untimed
                twin.attachWindow(&control, {});
                twin.initOrderDesk();
                for (int k = 0; k < size; ++k)
                    sendOne(twin);
                timeBare(twin.tradeLog().text());
                timeDesk();
            }
            delete deskBox;
            delete bareBox;
        }
        const double deskMs = bench::medianOf(deskTimes);
        const double bareMs = bench::medianOf(bareTimes);
        std::printf("%-8d %14.3f %14.3f %8.2f\n", size, deskMs, bareMs, deskMs / bareMs);
    }
    std::printf("target: ratio <= 1.2 at every size; bare set within 16 ms at 32766\n");
    return 0;
}
