/*
 * Drives the grid of Form1 by clicks and keys and checks the in-place editor from the key that
 * opens it to the commit or Escape that closes it. Each test builds its own Fixture, so no cell
 * text, selection or recorded call carries over. A commit writes the text in upper case and, in
 * the symbol column, subscribes the row if a kind is chosen; an emptied cell cancels its row
 * instead. The outcome is read from the grid, the control's log and the recorded prompts, and
 * tests that subscribe during set-up clear the log before the step they check.
 */
#include "dastrin_fixture.h"

#include "testsupport/test_registry.h"

using dastrin::Form1;
using dastrin_test::Fixture;

namespace {

// The first argument is the grid row, so a commit that used another row would not match this text.
const QString kSubscribeES2 = QStringLiteral("subscribeQuotes(2, ES, FUT, 202409, 0, , GLOBEX, )");

// Prompts that take the focus while the box is up and give it back to the grid
// when it closes, as a real modal box does.
class FocusTakingPrompts final : public toolkit::Prompts {
public:
    // Moving the focus away and back can make the form commit again from inside this call. The
    // text is recorded before the check on m_open, so such a nested box is still counted.
    void okBox(const QString& text) override {
        okBoxes << text;
        // A box shown while this one is up stacks on it; only the first hands the focus back.
        if (m_open)
            return;
        // Set before the focus moves, since a nested call arrives during the setFocus() calls
        // below; set later, each nested box would move the focus again and could recurse without
        // end.
        m_open = true;
        // Null when nothing in the application has the focus; then the box is only recorded.
        if (QWidget* grid = QApplication::focusWidget()) {
            QWidget* elsewhere = grid->window()->findChild<QWidget*>(QStringLiteral("Command1"));
            elsewhere->setFocus();
            grid->setFocus();
        }
        m_open = false;
    }
    // Shares the list with okBox(), so a notice shown in place of a box, or beside it, also
    // changes the count a test compares.
    void notice(const QString& text) override { okBoxes << text; }
    void beep() override { ++beeps; }

    QStringList okBoxes;
    int beeps = 0;

private:
    // True only while the outermost okBox() is moving the focus.
    bool m_open = false;
};

} // namespace

class DastrinEditingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The kind is the index in the combo box: 0 for stocks, 1 for futures, -1 for none chosen. It
    // decides whether the call carries an expiry and which exchange it names.
    void typingASymbolAndEnterSubscribesTheRow_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("prompts");
        QTest::newRow("futures") << 1 << QStringList{kSubscribeES2} << QStringList();
        QTest::newRow("stocks") << 0
                                << QStringList{"subscribeQuotes(2, ES, STK, , 0, , INSTINET, )"}
                                << QStringList();
        // With no kind the commit sends nothing: it beeps first and then shows the box, and the
        // order of the two is part of the expectation.
        QTest::newRow("no kind") << -1 << QStringList()
                                 << QStringList{"beep", "ok: " + Form1::missingFieldsText()};
    }
    void typingASymbolAndEnterSubscribesTheRow() {
        QFETCH(int, kind);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, prompts);
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(kind);
        f.clickCell(2, 1);

        f.type(QStringLiteral("es"));
        QVERIFY(f.editor->isVisible());
        // Still lower case here: the text becomes ES only when it is committed to the cell.
        QCOMPARE(f.editor->text(), QStringLiteral("es"));
        // Typing alone sends nothing, so a half-typed symbol is never requested.
        QCOMPARE(f.control.log(), QStringList());
        f.key(Qt::Key_Return);

        QVERIFY(f.editor->isHidden());
        QCOMPARE(QApplication::focusWidget(), f.table);
        QCOMPARE(f.grid->textMatrix(2, 1), QStringLiteral("ES")); // stays, subscribed or not
        QCOMPARE(f.control.log(), calls);
        QCOMPARE(f.recorded.events, prompts);
        // Enter leaves the current cell where it was, unlike Up and Down, which commit and then
        // move.
        QCOMPARE(f.grid->row(), 2);
        QCOMPARE(f.grid->col(), 1);
    }

    void theEditorOpensOverTheCellInRegularType() {
        Fixture f;
        QVERIFY(f.ready());
        f.clickCell(6, 4);
        f.type(QStringLiteral("x"));
        // At 96 DPI the grid is at (8, 108) px, (120, 1620) twips. Cell (6, 4)
        // starts after the frame (1 px), column 0 (21 px) and three columns of
        // 70 px, and after row 0 and five rows of 18 px: (232, 109) px in the
        // grid, so the editor's twips are left 120 + 3480 = 3600, top
        // 1620 + 1635 - 10 = 3245, width 1050 - 8, height 270 - 15.
        QCOMPARE(f.cellRect(6, 4).translated(f.table->viewport()->mapTo(f.window.get(), QPoint())),
                 QRect(240, 217, 69, 17)); // the cell, less the grid line
        // At 15 twips to the pixel, 3600 / 15 = 240 and 3245 / 15 = 216.3, which becomes 216, one
        // pixel above the cell's 217. The width is 1042 / 15 = 69.5, cut to 69, and the height 255
        // / 15 = 17.
        QCOMPARE(f.editor->geometry(), QRect(240, 216, 69, 17));
        QCOMPARE(f.editor->font().family(), QStringLiteral("Classic Sans"));
        QCOMPARE(f.editor->font().pointSizeF(), 8.25);
        QVERIFY(!f.editor->font().bold());
        // The key that opened the editor is already in it, and the caret stands behind it so that
        // the next letter follows instead of going in front.
        QCOMPARE(f.editor->cursorPosition(), 1);
        QCOMPARE(QApplication::focusWidget(), f.editor);
    }

    void doubleClickEditsTheCellsTextWithTheCaretAtTheEnd() {
        Fixture f;
        QVERIFY(f.ready());
        f.grid->setTextMatrix(3, 1, QStringLiteral("IBM"));
        f.doubleClickCell(3, 1);
        QVERIFY(f.editor->isVisible());
        QCOMPARE(f.editor->text(), QStringLiteral("IBM"));
        QCOMPARE(f.editor->cursorPosition(), 3);
        // A double-click leaves the cell's text in the grid during the edit, whereas a typed
        // character empties the cell at once.
        QCOMPARE(f.grid->textMatrix(3, 1), QStringLiteral("IBM"));
        QCOMPARE(QApplication::focusWidget(), f.editor);
    }

    void deleteOnTheGrid_data() {
        QTest::addColumn<int>("col");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("row4");
        // Delete in the symbol column ends the subscription and blanks all ten columns, the row
        // number in column 0 and the contract in column 8 included.
        QTest::newRow("symbol column")
            << 1 << QStringList{"unsubscribeQuotes(4)"} << QStringList(10, QString());
        // In another column only that cell goes: the bid of 12.25 is missing from the expected
        // row, while the size 10, the ask 12.50 and the subscription stay.
        QTest::newRow("bid column")
            << 3 << QStringList()
            << QStringList{"4", "ES", "10", "", "12.50", "", "", "", "SEP24", ""};
    }
    void deleteOnTheGrid() {
        QFETCH(int, col);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, row4);
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(1);
        // Subscribes without going through the editor, so the symbol's text is put into the cell
        // separately.
        f.window->reqMarketData(QStringLiteral("ES"), 4);
        f.grid->setTextMatrix(4, 1, QStringLiteral("ES"));
        // Size field 0 lands in column 2, price field 1 in column 3 and price field 2 in column 4.
        // The prices are quarters, which a float holds exactly.
        Q_EMIT f.control.onSizeTick(4, 0, 10);
        Q_EMIT f.control.onPriceTick(4, 1, 12.25f);
        Q_EMIT f.control.onPriceTick(4, 2, 12.5f);
        // Drops the set-up's subscription from the log, so that only calls caused by Delete are
        // compared.
        f.control.clear();
        f.clickCell(4, col);

        f.key(Qt::Key_Delete);

        QCOMPARE(f.control.log(), calls);
        QCOMPARE(f.rowTexts(4), row4);
        QVERIFY(f.editor->isHidden());
    }

    // Data rows run from 1 to 39, row 0 being the header. At either end the commit still happens
    // but the current row stays, so 39 with Down gives 39 and 1 with Up gives 1.
    void upAndDownCommitAndMove_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("rowAfter");
        QTest::newRow("down") << 5 << int(Qt::Key_Down) << 6;
        QTest::newRow("up") << 5 << int(Qt::Key_Up) << 4;
        QTest::newRow("down on the last row") << 39 << int(Qt::Key_Down) << 39;
        QTest::newRow("up on the first row") << 1 << int(Qt::Key_Up) << 1;
    }
    void upAndDownCommitAndMove() {
        QFETCH(int, row);
        QFETCH(int, key);
        QFETCH(int, rowAfter);
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(1);
        f.clickCell(row, 1);
        f.type(QStringLiteral("nq"));

        f.key(static_cast<Qt::Key>(key));

        QVERIFY(f.editor->isHidden());
        QCOMPARE(f.grid->textMatrix(row, 1), QStringLiteral("NQ"));
        // The call must name the row that was edited and not the one moved to: Down from row 5
        // subscribes row 5 and leaves row 6 current.
        QCOMPARE(
            f.control.log(),
            QStringList{
                QStringLiteral("subscribeQuotes(%1, NQ, FUT, 202409, 0, , GLOBEX, )").arg(row)});
        QCOMPARE(f.grid->row(), rowAfter);
        QCOMPARE(f.grid->col(), 1);
        QCOMPARE(QApplication::focusWidget(), f.table);
    }

    // The row is filled by hand and never subscribed, yet committing an empty cell still sends the
    // cancel. The edit is in column 4, so the rule is not tied to the symbol column.
    void emptyingACellInAnyColumnCancelsItsRow() {
        Fixture f;
        QVERIFY(f.ready());
        f.grid->setTextMatrix(7, 1, QStringLiteral("ES"));
        f.grid->setTextMatrix(7, 4, QStringLiteral("101.25"));
        f.doubleClickCell(7, 4);
        QCOMPARE(f.editor->text(), QStringLiteral("101.25"));
        // The caret is at the end after a double-click, so Backspace without the selection would
        // leave 101.2 and the commit would not be an empty one.
        f.editor->selectAll();
        f.key(Qt::Key_Backspace);
        f.key(Qt::Key_Return);
        QCOMPARE(f.control.log(), QStringList{"unsubscribeQuotes(7)"});
        QCOMPARE(f.rowTexts(7), QStringList(10, QString()));
    }

    // Enter has two roles: on the grid it opens the editor, and in the editor it commits. The
    // enter row therefore presses it twice, once for each.
    void spaceEnterAndBackspaceOpenAnEmptyEditor_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("enter") << int(Qt::Key_Return);
        QTest::newRow("backspace") << int(Qt::Key_Backspace);
    }
    void spaceEnterAndBackspaceOpenAnEmptyEditor() {
        QFETCH(int, key);
        Fixture f;
        QVERIFY(f.ready());
        f.grid->setTextMatrix(8, 1, QStringLiteral("ES"));
        f.clickCell(8, 1);

        f.key(static_cast<Qt::Key>(key));
        QVERIFY(f.editor->isVisible());
        QCOMPARE(f.editor->text(), QString());
        // The cell is emptied as the edit starts, before anything is committed; the cancel is sent
        // only by the Enter below.
        QCOMPARE(f.grid->textMatrix(8, 1), QString());

        f.key(Qt::Key_Return);
        QCOMPARE(f.control.log(), QStringList{"unsubscribeQuotes(8)"});
        QCOMPARE(f.rowTexts(8), QStringList(10, QString()));
    }

    void aTypedCharacterReplacesTheCellsText() {
        Fixture f;
        QVERIFY(f.ready());
        f.grid->setTextMatrix(3, 1, QStringLiteral("IBM"));
        f.clickCell(3, 1);
        f.type(QStringLiteral("m"));
        QCOMPARE(f.grid->textMatrix(3, 1), QString()); // emptied as the edit starts
        QCOMPARE(f.editor->text(), QStringLiteral("m"));
        // The editor has the focus by now, so these letters are added to the m already in it and
        // do not start another edit.
        f.type(QStringLiteral("sft"));
        f.key(Qt::Key_Return);
        QCOMPARE(f.grid->textMatrix(3, 1), QStringLiteral("MSFT"));
    }

    // Mend: only keys that start an edit empty the cell.
    void movingAboutErasesNothing_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("down") << int(Qt::Key_Down) << 0;
        QTest::newRow("up") << int(Qt::Key_Up) << 0;
        QTest::newRow("left") << int(Qt::Key_Left) << 0;
        QTest::newRow("right") << int(Qt::Key_Right) << 0;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 0;
        QTest::newRow("page up") << int(Qt::Key_PageUp) << 0;
        QTest::newRow("home") << int(Qt::Key_Home) << 0;
        QTest::newRow("end") << int(Qt::Key_End) << 0;
        QTest::newRow("tab") << int(Qt::Key_Tab) << 0;
        // A modifier pressed alone is sent with its own flag set, as in a real key press.
        QTest::newRow("shift") << int(Qt::Key_Shift) << int(Qt::ShiftModifier);
        QTest::newRow("control") << int(Qt::Key_Control) << int(Qt::ControlModifier);
        QTest::newRow("alt") << int(Qt::Key_Alt) << int(Qt::AltModifier);
        QTest::newRow("shift down") << int(Qt::Key_Down) << int(Qt::ShiftModifier);
        QTest::newRow("escape") << int(Qt::Key_Escape) << 0;
    }
    void movingAboutErasesNothing() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(1);
        f.clickCell(10, 1);
        f.type(QStringLiteral("es"));
        f.key(Qt::Key_Return);
        // Takes the whole grid and not just the cell, so a key that moves on and then erases the
        // cell it reached is caught as well.
        const QStringList before = f.allTexts();
        f.control.clear();

        QTest::keyClick(f.table, static_cast<Qt::Key>(key),
                        static_cast<Qt::KeyboardModifiers>(modifiers));

        QCOMPARE(f.allTexts(), before);
        QCOMPARE(f.grid->textMatrix(10, 1), QStringLiteral("ES"));
        QCOMPARE(f.control.log(), QStringList());
        QVERIFY(f.editor->isHidden());
    }

    // Mend: Escape puts back what the cell held, however the edit began.
    void escapeRestoresTheCell_data() {
        QTest::addColumn<QString>("start"); // "type", "space", "double-click"
        QTest::newRow("started by typing") << "type";
        QTest::newRow("started by space") << "space";
        QTest::newRow("started by double-click") << "double-click";
    }
    // Typing and Space have emptied the cell by the time Escape comes, so its text must have been
    // kept; a double-click has left it in place. The added q makes the editor read nq, q or ESq,
    // so ES cannot have come from there.
    void escapeRestoresTheCell() {
        QFETCH(QString, start);
        Fixture f;
        QVERIFY(f.ready());
        f.grid->setTextMatrix(12, 1, QStringLiteral("ES"));
        f.clickCell(12, 1);
        if (start == QLatin1String("type"))
            f.type(QStringLiteral("n"));
        else if (start == QLatin1String("space"))
            f.key(Qt::Key_Space);
        else
            f.doubleClickCell(12, 1);
        QVERIFY(f.editor->isVisible());
        f.type(QStringLiteral("q"));

        f.key(Qt::Key_Escape);

        QVERIFY(f.editor->isHidden());
        QCOMPARE(QApplication::focusWidget(), f.table);
        QCOMPARE(f.grid->textMatrix(12, 1), QStringLiteral("ES"));
        QCOMPARE(f.control.log(), QStringList());
        // No kind is chosen, so an Escape that committed would show up here as a beep and a box.
        QCOMPARE(f.recorded.events, QStringList());
    }

    // The edit starts by emptying a cell that held 10.00, then the tick writes 10.25 into it.
    // Escape must not put the older 10.00 back over the newer price.
    void escapeKeepsAQuoteThatArrivedDuringTheEdit() {
        Fixture f;
        QVERIFY(f.ready());
        f.grid->setTextMatrix(12, 3, QStringLiteral("10.00"));
        f.clickCell(12, 3);
        f.type(QStringLiteral("9"));
        Q_EMIT f.control.onPriceTick(12, 1, 10.25f);
        f.key(Qt::Key_Escape);
        QCOMPARE(f.grid->textMatrix(12, 3), QStringLiteral("10.25"));
    }

    // Mend: a commit writes the edited cell, not the whole selection.
    void aCommitWritesOnlyTheEditedCell() {
        Fixture f;
        QVERIFY(f.ready());
        // Each row gets its own lower-case text, so a neighbour that was overwritten, or merely
        // rewritten in upper case, no longer matches.
        for (int r = 14; r <= 16; ++r)
            f.grid->setTextMatrix(r, 3, QStringLiteral("a%1").arg(r));
        f.clickCell(14, 3);
        f.key(Qt::Key_Down, Qt::ShiftModifier);
        f.key(Qt::Key_Down, Qt::ShiftModifier);
        // The absolute difference holds whichever end of the selection is the current row: 14 to
        // 16 gives 2 either way.
        QCOMPARE(qAbs(f.grid->rowSel() - f.grid->row()), 2); // three rows selected

        f.type(QStringLiteral("z"));
        // Read from the grid because extending the selection may move the current row; the test
        // does not depend on which of the three is edited.
        const int edited = f.grid->row();
        f.key(Qt::Key_Return);

        for (int r = 14; r <= 16; ++r)
            QCOMPARE(f.grid->textMatrix(r, 3),
                     r == edited ? QStringLiteral("Z") : QStringLiteral("a%1").arg(r));
        // Text committed outside the symbol column is written to the cell but subscribes nothing.
        QCOMPARE(f.control.log(), QStringList());
    }

    // Mend: the missing-fields box and its beep come once per commit.
    void theMissingFieldsBoxComesOncePerCommit() {
        // Declared before the fixture that is given its address, so it is destroyed after it.
        FocusTakingPrompts prompts;
        Fixture f(&prompts);
        QVERIFY(f.ready());
        f.clickCell(2, 1);
        f.type(QStringLiteral("es"));
        f.key(Qt::Key_Return);
        // A second commit set off by the returning focus would add a second entry here.
        QCOMPARE(prompts.okBoxes, QStringList{Form1::missingFieldsText()});
        QCOMPARE(prompts.beeps, 1);
        QCOMPARE(QApplication::focusWidget(), f.table);
        QVERIFY(f.editor->isHidden());

        // The next commit is a new one, and says so again.
        f.type(QStringLiteral("nq"));
        f.key(Qt::Key_Down);
        QCOMPARE(prompts.okBoxes.size(), 2);
        QCOMPARE(prompts.beeps, 2);
        QCOMPARE(f.control.log(), QStringList());
        // The text stays in row 2 although nothing was subscribed, and Down has committed it just
        // as Enter did.
        QCOMPARE(f.grid->textMatrix(2, 1), QStringLiteral("NQ"));
    }

    void anOpenEditorWaitsUntilTheGridHasTheFocusAgain() {
        Fixture f;
        QVERIFY(f.ready());
        f.clickCell(2, 1);
        f.type(QStringLiteral("es"));
        // The user picks the kind while the editor is open, then comes back.
        f.combo->setFocus();
        f.chooseKind(1);
        QVERIFY(f.editor->isVisible());
        QCOMPARE(f.control.log(), QStringList());
        // The click gives the grid the focus, which commits the waiting edit. It must go to row 2
        // with the kind chosen in the meantime, and only then does the current cell become (5, 5).
        f.clickCell(5, 5);
        QVERIFY(f.editor->isHidden());
        QCOMPARE(f.control.log(), QStringList{kSubscribeES2});
        QCOMPARE(f.grid->row(), 5);
        QCOMPARE(f.grid->col(), 5);
    }
};

// Q_OBJECT in a .cpp file needs the generated .moc included after the class, or its meta-object is
// not linked.
REGISTER_TEST(DastrinEditingTest)
#include "tst_dastrin_editing.moc"
