/*
 * Fills a whole trade log through a real window, desk and link, with a paper workstation running
 * as a child process on a local port. Once the link accepts orders, a baseline of the resident set
 * is taken; orders then go out until the desk has no capacity left, and the growth is printed as
 * one table row. A handler on the link's status signal counts the orders that are final, and both
 * the pacing of the loop and the wait at its end depend on that count, so the event loop must keep
 * turning while orders are open.
 */
#include "velquor_link_memory.h"

#include "bench/private_runtime.h"
#include "calendar/contract_calendar.h"
#include "orderdesk/order_desk.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "workstation/link/workstation_link.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>

using orderdesk::OrderDesk;
using orderdesk::OrderTicket;
using orderdesk::PlatformControl;

namespace bench::tradelog {

namespace {

// A line such as "VmRSS:   51234 kB" yields 51234. The colon belongs to the key, so a longer field
// name with the same beginning does not match. An unreadable file or an absent field gives 0.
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

// Turns the event loop while it waits, since the conditions passed in change only as events are
// handled. The condition is asked once more at the end, so one met during the last pass still
// counts.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

// Orders that are refused or stay unfinished only add a line to the output; the result is still
// true.
bool measureVelquorWithLink(const char* paperWorkstationPath) {
    const PrivateRuntime runtime;
    const QTemporaryDir folder;
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The end of the block closes the probe, which
        // leaves the number free for the workstation to listen on.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    // The workstation's blotter goes nowhere: only this process is measured.
    QProcess workstation;
    workstation.setStandardOutputFile(QProcess::nullDevice());
    workstation.start(QString::fromLocal8Bit(paperWorkstationPath),
                      {QStringLiteral("--headless"), QStringLiteral("--port"),
                       QString::number(port), QStringLiteral("--account"),
                       folder.filePath(QStringLiteral("account.sqlite"))});
    if (!workstation.waitForStarted(10000))
        return false;
    qputenv("WORKSTATION_ADDRESS", "127.0.0.1:" + QByteArray::number(port));

    // Desk, link and prompts are declared before the window built on them: locals are destroyed in
    // reverse order, so the window goes first.
    OrderDesk desk;
    workstation::LinkOptions options;
    options.configFolder = folder.filePath(QStringLiteral("config"));
    workstation::WorkstationLink link(options);
    toolkit::RecordingPrompts prompts;
    velquor::Form1 window(desk, link, nullptr, prompts, &QDate::currentDate);
    window.show();
    // On failure the QProcess destructor ends the workstation, so this return needs no kill of its
    // own.
    if (!waitFor([&] { return link.canSubmitOrder(); }, 20000)) {
        std::printf("  the link did not come up: %s\n", qPrintable(link.detailsText()));
        return false;
    }
    // Market orders, buying and selling in turn, each filled and final, as
    // a day of entries and exits leaves them.
    const QString month = calendar::ContractCalendar(&QDate::currentDate).currentContractMonth();
    int finished = 0;
    int refused = 0;
    QString firstReason;
    QObject::connect(&link, &PlatformControl::onOrderStatus, &window,
                     [&](qint32 orderId, const QString& status) {
                         // The increment runs for each rejection, but only the first one finds 0
                         // and stores its reason.
                         if (status == QLatin1String("Rejected") && refused++ == 0)
                             firstReason = link.orderReason(orderId);
                         // Rejected, cancelled and inactive orders count too: the waits below
                         // would otherwise run to their time limits.
                         finished += status == QLatin1String("Filled") ||
                                     status == QLatin1String("Rejected") ||
                                     status == QLatin1String("Cancelled") ||
                                     status == QLatin1String("Inactive");
                     });
    QApplication::processEvents();
    const long before = statusKb("VmRSS");
    int sent = 0;
    while (desk.remainingCapacity() > 0) {
        const OrderTicket ticket{sent % 2 == 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"),
                                 1,
                                 QStringLiteral("ES"),
                                 QStringLiteral("FUT"),
                                 month,
                                 0,
                                 QString(),
                                 QStringLiteral("GLOBEX"),
                                 QString(),
                                 QStringLiteral("MKT"),
                                 0,
                                 0};
        desk.sendOrder(ticket);
        // At 96 sent, the wait below lasts until 32 are final, which leaves at most 64 open; at 32
        // or 64 sent it returns at once.
        ++sent;
        // No more in flight than the workstation takes in time: a flood
        // would arrive late and be refused, which no trading day sees.
        if (sent % 32 == 0)
            waitFor([&] { return finished + 64 >= sent; }, 60000);
    }
    // Every order final before the figures are read.
    if (!waitFor([&] { return finished >= sent; }, 120000))
        std::printf("  only %d of %d orders final\n", finished, sent);
    QApplication::processEvents();
    // Peak and present size are read before malloc_trim, which gives free heap pages back to the
    // system and would lower the second figure.
    const long peak = statusKb("VmHWM") - before;
    const long after = statusKb("VmRSS") - before;
    malloc_trim(0);
    const long trimmed = statusKb("VmRSS") - before;
    // The size counts UTF-16 units of two bytes: 1,048,576 units make 2048 kB.
    const double textKb = double(desk.tradeLog().text().size()) * 2 / 1024;
    // The parent process splits this row at spaces and accepts it only with six fields, the first
    // equal to the holder's name, so the label must hold no space.
    std::printf("%-16s %10ld %10.2f %10ld %10ld %10.0f\n", "velquor+link", peak, peak / textKb,
                after, trimmed, textKb);
    if (refused > 0)
        std::printf("  %d orders refused, the first for: %s\n", refused, qPrintable(firstReason));
    // Ended and waited for here, while the temporary folder with its account file still exists.
    workstation.kill();
    workstation.waitForFinished(10000);
    return true;
}

} // namespace bench::tradelog
