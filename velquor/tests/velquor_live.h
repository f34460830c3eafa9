#pragma once

// A Velquor window with the real link, pointed at a real paper workstation
// (the executable through PaperProcess, or one in the test's process), and
// what the tests that run it read back: the window's boxes and the
// workstation's blotter.

#include "velquor_fixture.h"

#include "paper/testing/process/paper_process.h"
#include "workstation/link/link_options.h"
#include "workstation/link/workstation_link.h"
#include "workstation/link_view/link_status_view.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace velquor_testing {

// The window's day, on which it trades 200209; every run of the workstation
// lists that month.
inline const QStringList kTradingDay{QStringLiteral("--today"), QStringLiteral("2002-07-15")};
// A market that never steps while a test runs.
inline const QStringList kStillMarket{QStringLiteral("--tick-ms"), QStringLiteral("3600000")};

// A price as the window shows it in the test's locale: two decimals.
inline QString twoDecimals(double price) {
    return QString::number(price, 'f', 2);
}

// Greyed: the box draws its text in the colour of disabled text.
inline bool greyed(const QLineEdit* box) {
    const QPalette& p = box->palette();
    return p.color(QPalette::Active, QPalette::Text) == p.color(QPalette::Disabled, QPalette::Text);
}

// Quick pauses between attempts; the stall and close limits stay the
// protocol's, well above the workstation's heartbeat. The session is kept in
// `configFolder`, which a later run of the window may take up again.
inline workstation::LinkOptions quickLink(const QString& configFolder) {
    workstation::LinkOptions options;
    options.client = QStringLiteral("velquor");
    options.configFolder = configFolder;
    options.timings.firstPauseMs = 20;
    options.timings.maxPauseMs = 100;
    return options;
}

// One Velquor window with the real link, pointed at `address`. A run of the
// program: a later LiveVelquor on the same configuration folder is the
// program started again.
struct LiveVelquor {
    QTemporaryDir ownConfig; // used when the test names no folder
    orderdesk::OrderDesk desk;
    workstation::WorkstationLink link;
    toolkit::RecordingPrompts prompts;
    std::unique_ptr<velquor::Form1> window; // last: it goes before what it refers to

    explicit LiveVelquor(const QByteArray& address, const QString& configFolder = {},
                         std::function<QDate()> today = &ordinaryDay)
        : link(quickLink(configFolder.isEmpty() ? ownConfig.path() : configFolder)) {
        qputenv("WORKSTATION_ADDRESS", address);
        window = std::make_unique<velquor::Form1>(desk, link, new workstation::LinkStatusView(link),
                                                  prompts, std::move(today));
        qunsetenv("WORKSTATION_ADDRESS");
        window->show();
    }

    // The controls these tests use that the window lacks, by name.
    QString missingControls() const {
        QStringList missing;
        for (const char* name : {"Text1", "Text3", "Text4", "Text8", "Text9", "Option1", "Combo2",
                                 "Command4", "Workstation1"})
            if (!window->findChild<QWidget*>(QString::fromLatin1(name)))
                missing << QString::fromLatin1(name);
        return missing.join(QStringLiteral(", "));
    }
    QLineEdit* box(const char* name) const {
        QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
        return window->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    // Text1 as shown, once what it queued for after the handler has been delivered.
    QString text1() const {
        auto* text1 = window->findChild<toolkit::LogBox*>(QStringLiteral("Text1"));
        QCoreApplication::sendPostedEvents(text1, QEvent::MetaCall);
        text1->showPendingLines(); // what the box shows a frame later
        return text1->toPlainText();
    }
    QString status() const {
        return window->findChild<QLabel*>(QStringLiteral("Workstation1"))->text();
    }
    bool chooseEs() const {
        auto* option1 = window->findChild<QRadioButton*>(QStringLiteral("Option1"));
        if (!option1)
            return false;
        QTest::mouseClick(option1, Qt::LeftButton, {}, QPoint(6, option1->height() / 2));
        return option1->isChecked();
    }
    // Types a target distance into its list as the user would.
    void typeTarget(const QString& keys) const {
        QLineEdit* edit = window->findChild<QComboBox*>(QStringLiteral("Combo2"))->lineEdit();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, keys);
    }
    bool buy() const {
        auto* command4 = window->findChild<QPushButton*>(QStringLiteral("Command4"));
        if (!command4)
            return false;
        QTest::mouseClick(command4, Qt::LeftButton);
        return true;
    }
    // The three quote boxes as shown: bid, ask, last.
    QStringList quotes() const {
        return {box("Text3")->text(), box("Text4")->text(), box("Text8")->text()};
    }
    bool anyGreyed() const {
        return greyed(box("Text3")) || greyed(box("Text4")) || greyed(box("Text8"));
    }
    bool allGreyed() const {
        return greyed(box("Text3")) && greyed(box("Text4")) && greyed(box("Text8"));
    }
};

inline std::optional<paper::testing::PaperProcess::Quote>
esQuote(const paper::testing::PaperProcess& ws) {
    return ws.quote(QStringLiteral("ES"), QStringLiteral("FUT"), QStringLiteral("200209"),
                    QStringLiteral("GLOBEX"));
}

// The price a blotter line gives a fill of `orderId` at, or -1.
inline double fillPrice(const QStringList& blotter, qint32 orderId) {
    const QRegularExpression filled(
        QStringLiteral("order %1 filled: .* at ([0-9.]+)$").arg(orderId));
    for (const QString& line : blotter)
        if (const auto match = filled.match(line); match.hasMatch())
            return match.captured(1).toDouble();
    return -1;
}

// The blotter's lines of orders the workstation accepted or placed: "order N submitted: ...".
inline QStringList submittedLines(const QStringList& blotter) {
    return blotter.filter(QStringLiteral(" submitted: "));
}

// The account's positions as its feed gives them, "ES 200209: 1, closing 2",
// "; " between; "no answer" when the workstation does not answer.
inline QString positionsShown(const paper::testing::PaperProcess& ws) {
    const auto positions = ws.positions();
    if (!positions)
        return QStringLiteral("no answer");
    QStringList shown;
    for (const auto& p : *positions)
        shown << QStringLiteral("%1 %2: %3, closing %4")
                     .arg(p.symbol, p.expiry)
                     .arg(p.position)
                     .arg(p.closing);
    return shown.join(QStringLiteral("; "));
}

} // namespace velquor_testing
