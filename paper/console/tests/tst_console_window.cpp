/*
 * Drives the console window as a user would and checks what its controls show. A test starts a
 * ConsoleFixture of its own, finds the controls by object name, then presses keys or buttons, or
 * has a program connect to the served market. What arrives through the event loop is waited for
 * with the QTRY macros, while the blotter is brought up to date by a direct call to refreshNow().
 */
#include "paper/console/read_out.h"
#include "paper/console/tests/console_window_fixture.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>

#include "testsupport/test_registry.h"

using namespace paper;
using namespace paper::console;
using namespace paper::console::testing;

namespace {

// Gathers the controls a user can work with, in the order findChildren() yields them. The class of
// the direct parent decides whether a widget is a control in its own right: the line edit inside a
// spin box has the spin box as its parent and is dropped, while one lying straight on a form is
// kept.
QList<QWidget*> controls(QWidget* window) {
    QList<QWidget*> found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractItemView*>(w) ||
                             qobject_cast<QAbstractButton*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
        // A spin box's or combo box's own line edit, a table's headers: parts of it.
        QWidget* parent = w->parentWidget();
        // isVisibleTo() asks whether the widget would show once the window does, so the answer
        // does not hang on the window being on screen yet, and the children of hidden panes stay
        // out.
        if (control && !qobject_cast<QAbstractSpinBox*>(parent) &&
            !qobject_cast<QComboBox*>(parent) && !qobject_cast<QAbstractItemView*>(parent) &&
            w->isVisibleTo(window))
            found << w;
    }
    return found;
}

} // namespace

class ConsoleWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theWindowIsThePaperWorkstationsAndResizes() {
        ConsoleFixture f;
        QVERIFY(f.start());
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Paper Workstation"));
        const QSize before = f.window->size();
        f.window->resize(before + QSize(200, 120));
        // The window system may apply a resize later than the call, so the size is polled. The
        // target is taken from the size before, which keeps the test free of the default size.
        QTRY_COMPARE(f.window->size(), before + QSize(200, 120));
        REQUIRE_CONTROL(market, QTableView, f.window.get(), "marketView");
        REQUIRE_CONTROL(orders, QTableView, f.window.get(), "workingOrdersView");
        REQUIRE_CONTROL(fills, QTableView, f.window.get(), "fillsView");
        REQUIRE_CONTROL(positions, QTableView, f.window.get(), "positionsView");
        REQUIRE_CONTROL(blotter, QPlainTextEdit, f.window.get(), "blotterText");
    }

    // Their names are told in windows_tests' one table over every window.
    void everyControlIsReachedByTab() {
        ConsoleFixture f;
        QVERIFY(f.start());
        const QList<QWidget*> all = controls(f.window.get());
        // A floor under the count: with an empty list the loop at the end would pass without
        // checking anything.
        QVERIFY(all.size() > 10);

        // Tab from the first control visits every enabled one.
        QWidget* first = f.window->findChild<QTableView*>("marketView");
        // Focus arrives once the window is active, so it is waited for; the key presses below go
        // to whichever widget holds it.
        first->setFocus();
        QTRY_VERIFY(first->hasFocus());
        QSet<QWidget*> visited{first};
        // Twice as many presses as controls leaves room for focus stops that controls() does not
        // list. Going round more than once does no harm, because visited is a set.
        for (int i = 0; i < all.size() * 2; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.insert(QApplication::focusWidget());
        }
        for (QWidget* control : all) {
            // Disabled controls and those whose focus policy lacks the Tab bit, such as
            // Qt::ClickFocus, are not expected in the round. The object name is the message, so a
            // failure tells which control was missed.
            if (control->isEnabled() && (control->focusPolicy() & Qt::TabFocus))
                QVERIFY2(visited.contains(control), qPrintable(control->objectName()));
        }
    }

    // What the market answered and what the market control did read as text
    // to a screen reader, named for what they tell: their text itself, not
    // a name in its place, is what it reaches.
    void theAnswersAreReadAsText_data() {
        // The flag picks the pane and the button that fills it, name is the exact accessible name,
        // and told is a fragment that the text has to contain.
        QTest::addColumn<bool>("ticket");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("told");
        QTest::newRow("market control") << false << "What the market control did"
                                        << "One step taken";
        QTest::newRow("order ticket") << true << "What the market answered"
                                      << "filled at";
    }
    void theAnswersAreReadAsText() {
        QFETCH(bool, ticket);
        QFETCH(QString, name);
        QFETCH(QString, told);
        ConsoleFixture f;
        QVERIFY(f.start());
        REQUIRE_CONTROL(status, ReadOut, f.window.get(), "controlStatus");
        REQUIRE_CONTROL(step, QPushButton, f.window.get(), "stepButton");
        REQUIRE_CONTROL(answer, ReadOut, f.window.get(), "ticketAnswer");
        REQUIRE_CONTROL(send, QPushButton, f.window.get(), "ticketSend");
        REQUIRE_CONTROL(instrument, QComboBox, f.window.get(), "ticketInstrument");
        ReadOut* readOut = ticket ? answer : status;
        QPushButton* press = ticket ? send : step;
        // The entry is the symbol, a space and the month. findText() gives -1 when there is no
        // such entry, and setting that index leaves the combo box with nothing chosen.
        if (ticket)
            instrument->setCurrentIndex(instrument->findText(QStringLiteral("ES ") + esMonth()));
        QVERIFY(press->isEnabled());
        QTest::mouseClick(press, Qt::LeftButton);
        QTRY_VERIFY2(readOut->text().contains(told), qPrintable(readOut->text()));

        // The interface belongs to Qt's accessibility cache, so the test must not delete it.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(readOut);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), name);
        QVERIFY(face->state().readOnly);
        QVERIFY(face->state().focusable);
        QAccessibleTextInterface* text = face->textInterface();
        QVERIFY2(text, "the pane offers no text to read");
        // Reading from 0 to characterCount() takes the whole text, so a pane that offered a
        // shortened text or its name instead would fail here.
        QCOMPARE(text->text(0, text->characterCount()), readOut->text());
    }

    void theBlotterPaneShowsTheLinesTheServerPrints() {
        ConsoleFixture f;
        QVERIFY(f.start());
        Program program;
        QVERIFY(program.open(f.port(), "dastrin-0123456789abcdef", "dastrin"));
        // The server's line has to be there before the refresh; otherwise the pane could be filled
        // too early and lack it.
        QTRY_VERIFY(f.served.blotterHas("(dastrin)"));
        f.window->refreshNow();
        REQUIRE_CONTROL(blotter, QPlainTextEdit, f.window.get(), "blotterText");
        const QString shown = blotter->toPlainText();
        // From the console's own opening on, in the order printed, each
        // after its time of day.
        QVERIFY2(shown.contains("console opened"), qPrintable(shown));
        const QStringList lines = shown.split(u'\n');
        // Equal counts come first, as the loop indexes the server's blotter by the pane's line
        // numbers.
        QCOMPARE(lines.size(), f.served.blotter.size());
        const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  "));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(time.match(lines[i]).hasMatch(), qPrintable(lines[i]));
            // The time takes 12 characters, as in 09:30:00.000, and two spaces follow, so the
            // printed line starts at offset 14.
            QCOMPARE(lines[i].mid(14), f.served.blotter[i]);
        }
    }
};

REGISTER_TEST(ConsoleWindowTest)
#include "tst_console_window.moc"
