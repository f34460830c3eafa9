#pragma once

// One Pomeral window on the offscreen screen, with its desk, a recording
// control, a calendar day and a click clock the test sets; and the user's hands.

#include "orderdesk/order_desk.h"
#include "orderdesk/testing/recording_control.h"
#include "pomeral/form1.h"
#include "pomeral/testing/form1_state.h"
#include "toolkit/log_box.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace pomeral_testing {

// A day with no roll in sight: the contract in force is "200209".
inline QDate ordinaryDay() {
    return QDate(2002, 7, 15);
}

struct Fixture {
    orderdesk::testing::RecordingControl control;
    orderdesk::OrderDesk desk;
    QDate today;
    qint64 now = 0; // the click clock, in milliseconds
    std::unique_ptr<pomeral::Form1> window;

    // `features`: what the workstation lists from the start.
    explicit Fixture(QDate day = ordinaryDay(),
                     const QList<orderdesk::PlatformControl::Feature>& features = {})
        : today(day) {
        control.features = features;
        window = std::make_unique<pomeral::Form1>(
            desk, control, nullptr, [this] { return today; }, [this] { return now; });
        window->show();
    }

    QLineEdit* box(const char* name) const {
        return window->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Text1, once it shows what it keeps for its next frame.
    toolkit::LogBox* logBox() const {
        auto* box = window->findChild<toolkit::LogBox*>(QStringLiteral("Text1"));
        box->showPendingLines();
        return box;
    }
    // Text1 as shown, one "\n" between lines.
    QString text1() const { return logBox()->toPlainText(); }

    // Types into a box as a user would: select all, then the keys (none to clear it).
    void type(const char* name, const QString& keys) const {
        QLineEdit* edit = box(name);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, keys);
    }
    // A click well apart from the one before it.
    void click(const char* name) {
        now += 10 * QApplication::doubleClickInterval();
        clickNow(name);
    }
    // A click at the clock's present time.
    void clickNow(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }

    // The workstation reports an ES position (its exchange and price are no matter here).
    void position(const QString& month, qint32 position, qint32 closing = 0) {
        Q_EMIT control.onPosition(QStringLiteral("ES"), QStringLiteral("FUT"), month,
                                  QStringLiteral("GLOBEX"), position, 100, closing);
    }
    void positionEnd() { Q_EMIT control.onPositionEnd(); }

    QStringList ordersSent() const {
        QStringList lines = control.log();
        lines.removeFirst(); // openConnection
        return lines;
    }
};

// "submitOrder(ID, ACTION, 1, ES, FUT, MONTH, 0, , GLOBEX, , TYPE, PRICE, AUX)"
inline QString order(qint32 id, const QString& action, const QString& type, const QString& price,
                     const QString& aux, const QString& month = QStringLiteral("200209")) {
    return QStringLiteral("submitOrder(%1, %2, 1, ES, FUT, %3, 0, , GLOBEX, , %4, %5, %6)")
        .arg(id)
        .arg(action, month, type, price, aux);
}

} // namespace pomeral_testing
