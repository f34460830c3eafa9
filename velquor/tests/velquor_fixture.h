#pragma once

// One Velquor window on the offscreen screen, with its desk, a recording
// control, recorded prompts and a clock the test sets; and the user's hands.

#include "orderdesk/order_desk.h"
#include "orderdesk/testing/recording_control.h"
#include "toolkit/log_box.h"
#include "toolkit/testing/recording_prompts.h"
#include "velquor/form1.h"
#include "velquor/testing/form1_state.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

namespace velquor_testing {

// A day with no roll in sight: the contract in force is "200209".
inline QDate ordinaryDay() {
    return QDate(2002, 7, 15);
}

// A text as a box shows it: one "\n" between lines, none after the last.
inline QString shown(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

struct Fixture {
    orderdesk::testing::RecordingControl control;
    toolkit::RecordingPrompts prompts;
    orderdesk::OrderDesk desk;
    QDate today;
    // The window's clocks, which only the test moves: the wall clock (ms since
    // 1970, 2002-07-15 12:00 UTC) and the system's monotonic ms.
    qint64 wallMs = 1026734400000;
    qint64 monotonicMs = 5000000;
    std::unique_ptr<velquor::Form1> form; // last: it goes before what it refers to

    explicit Fixture(QDate day = ordinaryDay())
        : today(day) {
        form = std::make_unique<velquor::Form1>(desk, control, nullptr, prompts,
                                                [this] { return today; });
        form->setClocks({[this] { return wallMs; }, [this] { return monotonicMs; }});
        form->show();
    }

    template <typename T> T* find(const char* name) const {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QComboBox* combo(const char* name) const { return find<QComboBox>(name); }
    // A box, once what the window queued for after the handler has been delivered.
    QLineEdit* box(const char* name) const {
        QCoreApplication::sendPostedEvents(form.get(), QEvent::MetaCall);
        return find<QLineEdit>(name);
    }
    // Text1, once it shows what it keeps for its next frame.
    toolkit::LogBox* logBox() const {
        auto* box = find<toolkit::LogBox>("Text1");
        box->showPendingLines();
        return box;
    }
    // Text1 as shown, one "\n" between lines.
    QString text1() const { return logBox()->toPlainText(); }
    // The trade log as Text1 shows it.
    QString shownLog() const { return shown(desk.tradeLog().text()); }

    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Clicks an option button on its round indicator (only the indicator and
    // the caption take clicks, and a short caption ends left of the middle).
    void choose(const char* option) const {
        QRadioButton* button = find<QRadioButton>(option);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    // Types into a distance list as a user would: select all, delete, then the keys.
    void type(const char* comboName, const QString& keys) const {
        QLineEdit* edit = combo(comboName)->lineEdit();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, keys);
    }

    // Picks an item from a distance list's drop-down with the mouse.
    void pick(const char* comboName, const QString& item) const {
        QComboBox* list = combo(comboName);
        const int row = list->findText(item);
        QVERIFY2(row >= 0, qPrintable(QStringLiteral("no item %1 in %2").arg(item, comboName)));
        list->showPopup();
        QAbstractItemView* view = list->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QTRY_VERIFY(!view->isVisible());
    }

    // What the workstation is told about orders: group writes and submits.
    QStringList orderCalls(qsizetype from = 0) const {
        QStringList lines;
        for (qsizetype i = from; i < control.calls.size(); ++i) {
            const orderdesk::testing::RecordingControl::Call& call = control.calls.at(i);
            if (call.name == QLatin1String("submitOrder") ||
                call.name == QLatin1String("orderGroup"))
                lines << call.toString();
        }
        return lines;
    }

    // A live bid and ask of the symbol the quote panel shows: what a fill is checked against.
    void quote(float bid, float ask) {
        Q_EMIT control.onPriceTick(velquor::Form1::kQuoteTickerId, 1, bid);
        Q_EMIT control.onPriceTick(velquor::Form1::kQuoteTickerId, 2, ask);
    }

    void fill(qint32 orderId, float price, qint32 filled = 1,
              const QString& status = QStringLiteral("Filled")) {
        Q_EMIT control.onOrderStatus(orderId, status, filled, 1 - filled, price);
    }
};

// "submitOrder(ID, ACTION, 1, SYMBOL, FUT, EXPIRY, 0, , GLOBEX, , TYPE, PRICE, AUX)"
inline QString order(qint32 id, const QString& action, const QString& symbol, const QString& type,
                     const QString& price, const QString& aux,
                     const QString& expiry = QStringLiteral("200209")) {
    return QStringLiteral("submitOrder(%1, %2, 1, %3, FUT, %4, 0, , GLOBEX, , %5, %6, %7)")
        .arg(id)
        .arg(action, symbol, expiry, type, price, aux);
}

} // namespace velquor_testing
