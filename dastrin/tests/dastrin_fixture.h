#pragma once

#include "dastrin/form1.h"
#include "orderdesk/testing/recording_control.h"
#include "toolkit/grid_adapter.h"
#include "toolkit/testing/recording_prompts.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

namespace dastrin_test {

// The day the windows of these tests open on: the September 2024 contract is
// in force (it rolls on Thursday 12 September).
inline QDate fixedToday() {
    return {2024, 7, 15};
}

// One Dastrin window with a recording control, shown on the offscreen screen.
struct Fixture {
    orderdesk::testing::RecordingControl control;
    toolkit::RecordingPrompts recorded;
    // What the window's calendar reads as today; a test may move it.
    QDate today = fixedToday();
    std::unique_ptr<dastrin::Form1> window;
    toolkit::GridAdapter* grid = nullptr;
    // The grid's table, which has the focus and takes the user's clicks.
    QTableView* table = nullptr;
    QLineEdit* editor = nullptr;
    QComboBox* combo = nullptr;

    explicit Fixture(toolkit::Prompts* prompts = nullptr, QDate day = fixedToday())
        : today(day) {
        window = std::make_unique<dastrin::Form1>(control, nullptr, prompts ? *prompts : recorded,
                                                  [this] { return today; });
        grid = window->findChild<toolkit::GridAdapter*>(QStringLiteral("hFlexGrid"));
        table = grid ? grid->view() : nullptr;
        editor = window->findChild<QLineEdit*>(QStringLiteral("txtCellEditor"));
        combo = window->findChild<QComboBox*>(QStringLiteral("Combo1"));
        window->show();
        window->activateWindow();
    }

    // The window is active and the grid has the focus, as when the user starts.
    [[nodiscard]] bool ready() const {
        return grid && editor && combo && QTest::qWaitForWindowActive(window.get()) &&
               grid->hasFocus();
    }

    // Picks an item of Combo1 as the user does from its list (-1: none).
    void chooseKind(int index) const { combo->setCurrentIndex(index); }

    QRect cellRect(int row, int col) const {
        const QModelIndex at = table->model()->index(row - 1, col - 1);
        table->scrollTo(at);
        return table->visualRect(at);
    }
    void clickCell(int row, int col) const {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellRect(row, col).center());
    }
    // As a mouse sends it: press and release, then the second press as a double-click.
    void doubleClickCell(int row, int col) const {
        const QPoint at = cellRect(row, col).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, at);
    }

    // Keys go where the user's keys go: to the widget with the focus.
    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, modifiers);
    }
    static void type(const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }

    // Row r as the user sees it, columns 0 to 9.
    QStringList rowTexts(int row) const {
        QStringList texts;
        for (int c = 0; c < grid->cols(); ++c)
            texts << grid->textMatrix(row, c);
        return texts;
    }
    QStringList allTexts() const {
        QStringList texts;
        for (int r = 0; r < grid->rows(); ++r)
            texts << rowTexts(r);
        return texts;
    }
};

} // namespace dastrin_test
