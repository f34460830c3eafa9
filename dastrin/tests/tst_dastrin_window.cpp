/*
 * Pins down what the Dastrin window shows and which calls it makes, from start-up layout to single
 * ticks. Most tests build a fixture, act through the mouse, the keyboard or the form's own
 * methods, and then compare the grid's texts, the control's call log or the recorded prompts.
 * Requests travel from the form to the recording control, while ticks go the other way, emitted by
 * the control and landing in the grid. Comparing the whole log or the whole grid also catches a
 * call or a write that should not have happened.
 */
#include "dastrin_fixture.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLabel>

#include "testsupport/test_registry.h"

using dastrin::Form1;
using dastrin_test::Fixture;
using toolkit::GridAdapter;

namespace {

const QColor kShading(0xE0, 0xE0, 0xE0);

// Gives a marker text instead of dereferencing null when Qt has no accessible interface for the
// object, so the comparison fails with a readable message.
QString accessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<not accessible>");
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds. Tests
// that need a window build their own fixture, so no grid text, chosen kind or log entry carries
// over from one row to the next.
class DastrinWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void controlsAreInPlaceAndInTabOrder() {
        Fixture f;
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Form1"));
        REQUIRE_CONTROL(grid, GridAdapter, f.window, "hFlexGrid");
        REQUIRE_CONTROL(editor, QLineEdit, f.window, "txtCellEditor");
        REQUIRE_CONTROL(workstation1, QLabel, f.window, "Workstation1");
        REQUIRE_CONTROL(connect, QPushButton, f.window, "Command1");
        REQUIRE_CONTROL(combo, QComboBox, f.window, "Combo1");
        QCOMPARE(connect->text(), QStringLiteral("Connect"));
        // At 96 DPI, 15 twips a pixel.
        QCOMPARE(f.window->logicalDpiX(), 96);
        // Pixel sizes hold only at the 96 DPI checked just above: 1440 twips an inch over 96
        // pixels makes 15 twips a pixel.
        QCOMPARE(f.window->size(), QSize(732, 490));
        QCOMPARE(grid->geometry(), QRect(8, 108, 681, 373));
        QCOMPARE(workstation1->geometry(), QRect(4, 4, 213, 25));
        QCOMPARE(connect->geometry(), QRect(8, 52, 81, 33));
        QCOMPARE(combo->geometry(), QRect(224, 4, 277, 28));
        QCOMPARE(grid->view()->geometry(), QRect(0, 0, 681, 373));
        QCOMPARE(grid->rows(), 40);
        QCOMPARE(grid->cols(), 10);
        QCOMPARE(grid->fontName(), QStringLiteral("Classic Sans"));
        QCOMPARE(grid->fontSize(), 8.25);

        QVERIFY(editor->isHidden());
        QVERIFY(!editor->hasFrame());
        QCOMPARE(editor->text(), QStringLiteral("Text1"));
        // Qt stacks later siblings above earlier ones, so the editor must come after the grid
        // among the children or it would open hidden behind it.
        QVERIFY(f.window->children().indexOf(editor) > f.window->children().indexOf(grid));

        // The focus chain is a ring that also runs through inner widgets such as the grid's view
        // and the list's field. Only direct children of the window are kept, and the walk ends on
        // coming back to the grid or at the fourth find.
        QList<QWidget*> chain;
        for (QWidget* w = grid->nextInFocusChain(); w != grid && chain.size() < 4;
             w = w->nextInFocusChain()) {
            if (w->parentWidget() == f.window.get())
                chain << w;
        }
        QCOMPARE(chain, (QList<QWidget*>{editor, workstation1, connect, combo}));
        // The grid itself hands focus to its view, which is why the view, not the grid, is the
        // focus widget once the window is ready.
        QCOMPARE(grid->focusProxy(), grid->view());

        QVERIFY(f.ready());
        QCOMPARE(QApplication::focusWidget(), grid->view());
        QCOMPARE(f.control.log(), QStringList()); // connects only when asked
    }

    void controlsHaveTheNamesAScreenReaderReads() {
        Fixture f;
        QVERIFY(f.ready());
        QCOMPARE(accessibleName(f.table), QStringLiteral("Quotes"));
        QCOMPARE(QAccessible::queryAccessibleInterface(f.table)->role(), QAccessible::Table);
        // A list's name, wherever a screen reader looks for it: its own, its
        // field's (the focus child of an editable list) and its label's.
        QCOMPARE(f.combo->accessibleName(), QStringLiteral("Instrument kind"));
        QCOMPARE(accessibleName(f.combo->lineEdit()), QStringLiteral("Instrument kind"));
        const auto labels =
            QAccessible::queryAccessibleInterface(f.combo)->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.front().first->text(QAccessible::Name), QStringLiteral("Instrument kind"));
        // The label exists for its accessible relation alone and must stay out of sight.
        QVERIFY(qobject_cast<QWidget*>(labels.front().first->object())->isHidden());
        QCOMPARE(accessibleName(f.window->findChild<QPushButton*>(QStringLiteral("Command1"))),
                 QStringLiteral("Connect"));

        // The hidden editor is nothing to announce; open over a cell, it is the cell's editor.
        QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(f.editor);
        // The same interface is asked before, during and after editing, so its state and name have
        // to follow the editor rather than be fixed once at start-up.
        QVERIFY(editor->state().invisible);
        QCOMPARE(editor->text(QAccessible::Name), QString());
        // Typing over the clicked cell is what opens the editor; Escape further down closes it and
        // must take the name away again.
        f.clickCell(4, 1);
        f.type(QStringLiteral("e"));
        QVERIFY(!editor->state().invisible);
        QVERIFY(editor->state().focused);
        QCOMPARE(editor->text(QAccessible::Name), QStringLiteral("Cell editor"));
        f.key(Qt::Key_Escape);
        QVERIFY(editor->state().invisible);
        QCOMPARE(editor->text(QAccessible::Name), QString());
    }

    void theWindowClosesQuietlyWhereverTheFocusIs_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("grid") << "grid";
        QTest::newRow("open editor") << "editor";
        QTest::newRow("Combo1") << "combo";
    }
    void theWindowClosesQuietlyWhereverTheFocusIs() {
        QFETCH(QString, focus);
        Fixture f;
        QVERIFY(f.ready());
        // A kind is chosen so that a symbol committed by accident would show in the log; without
        // one the form refuses the request and the log would stay empty either way.
        f.chooseKind(1);
        // The grid row takes neither branch. The editor row leaves a half-typed symbol in an open
        // editor, the case in which losing focus during destruction could commit it.
        if (focus == QLatin1String("editor")) {
            f.clickCell(2, 1);
            f.type(QStringLiteral("es"));
        } else if (focus == QLatin1String("combo")) {
            f.combo->setFocus();
            QTest::keyClicks(f.combo->lineEdit(), QStringLiteral("x"));
        }
        // Destroys the window alone; the control belongs to the fixture and outlives it, so its
        // log can still be read.
        f.window.reset();
        QCOMPARE(f.control.log(), QStringList()); // nothing committed on the way out
    }

    void combo1StartsWithNoItemSelected() {
        Fixture f;
        QCOMPARE(f.combo->count(), 2);
        QCOMPARE(f.combo->itemText(0), QStringLiteral("Stocks, Instinet"));
        QCOMPARE(f.combo->itemText(1), QStringLiteral("Futures, Globex, 202409")); // fixedToday()
        // Index -1 means no item, so the text below is a mere prompt in the editable field and not
        // an entry of the list.
        QCOMPARE(f.combo->currentIndex(), -1);
        QCOMPARE(f.combo->currentText(), QStringLiteral("Select Stocks or Futures"));
        QVERIFY(f.combo->isEditable());
        // A completer could turn typed letters into an item's text, and any insert policy but
        // NoInsert could let Return add the typed text to the list.
        QCOMPARE(f.combo->completer(), nullptr);
        QCOMPARE(f.combo->insertPolicy(), QComboBox::NoInsert);
        QCOMPARE(f.combo->font().family(), QStringLiteral("Classic Sans"));
        QCOMPARE(f.combo->font().pointSizeF(), 12.0);
    }

    void typingIntoCombo1SelectsNoItem_data() {
        QTest::addColumn<int>("picked");
        QTest::addColumn<QString>("typed");
        QTest::newRow("over the starting text") << -1 << "Futures";
        QTest::newRow("an item's text exactly") << -1 << "Futures, Globex, 202409";
        QTest::newRow("over a picked item") << 0 << "Stocks";
    }
    // Picking from the list is the one way here to choose a kind: typed text leaves the index at
    // -1, even when it equals an item letter for letter or replaces an item picked before.
    void typingIntoCombo1SelectsNoItem() {
        QFETCH(int, picked);
        QFETCH(QString, typed);
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(picked);
        f.combo->setFocus();
        // Selecting everything first makes the keys replace the text instead of adding to it.
        f.combo->lineEdit()->selectAll();
        QTest::keyClicks(f.combo->lineEdit(), typed);
        QCOMPARE(f.combo->currentIndex(), -1);
        // Return and the loss of focus are the moments when an editable list may adopt a matching
        // item, so the index is checked again after both.
        QTest::keyClick(f.combo->lineEdit(), Qt::Key_Return);
        f.grid->setFocus(); // editing finished
        QCOMPARE(f.combo->currentIndex(), -1);
        QCOMPARE(f.combo->currentText(), typed);
        QCOMPARE(f.combo->count(), 2);
    }

    void startUpLaysOutAndShadesTheGrid() {
        Fixture f;
        QVERIFY(f.ready());
        GridAdapter& grid = *f.grid;
        // The cursor and the end of the selection coincide, so exactly one cell is selected: the
        // first one outside the fixed row and column.
        QCOMPARE(grid.row(), 1);
        QCOMPARE(grid.col(), 1);
        QCOMPARE(grid.rowSel(), 1);
        QCOMPARE(grid.colSel(), 1);
        QCOMPARE(grid.fillStyle(), GridAdapter::FillStyle::Repeat);
        // Row 0 is as high as a line of the bold cell font and its padding (18 px
        // at 96 DPI with the fonts the build installs); column 0 is that plus 50 twips.
        QCOMPARE(grid.rowHeight(0), 270);
        // 270 + 50 is 320 twips, or 21.3 pixels; whole pixels leave 21, which read back as 21 * 15
        // = 315. The header width in the next check is the same 21 pixels.
        QCOMPARE(grid.colWidth(0), 315);
        QCOMPARE(grid.view()->verticalHeader()->width(), 21);

        QCOMPARE(f.rowTexts(0), (QStringList{"", "Symbol", "B-Size", "Bid", "Ask", "A-Size", "Last",
                                             "L-Size", "", ""}));
        // Data rows start with nothing but their own number in column 0, which is also the id
        // their subscription and ticks use.
        for (int r = 1; r < 40; ++r)
            QCOMPARE(f.rowTexts(r),
                     (QStringList{QString::number(r), "", "", "", "", "", "", "", "", ""}));

        // Every cell, fixed ones included, bold and centred; odd data rows shaded
        // in columns 1 to 9.
        for (int r = 0; r < 40; ++r) {
            for (int c = 0; c < 10; ++c) {
                // The cell properties read below are those of the current cell, so the cursor has
                // to be moved to each cell in turn.
                grid.setRow(r);
                grid.setCol(c);
                const QString where = QStringLiteral("cell (%1, %2)").arg(r).arg(c);
                QVERIFY2(grid.cellFontBold(), qPrintable(where));
                QVERIFY2(grid.cellAlignment() == Qt::AlignCenter, qPrintable(where));
                // Rows 1, 3 and so on up to 39 are shaded, while the header row and column 0 are
                // not. An unshaded cell must report an invalid colour, meaning none was set,
                // rather than white.
                const bool shaded = r >= 1 && r % 2 == 1 && c >= 1;
                QVERIFY2(grid.cellBackColor() == (shaded ? kShading : QColor()), qPrintable(where));
            }
        }
    }

    void connectOpensTheConnection() {
        Fixture f;
        QVERIFY(f.ready());
        QTest::mouseClick(f.window->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        // Start-up alone logs nothing, so this single entry comes from the click.
        QCOMPARE(f.control.log(), QStringList{"openConnection(, 7496)"});
    }

    void reqMarketDataTakesTheChosenKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("expiryLabel");
        QTest::addColumn<QStringList>("prompts");
        const QStringList none;
        // A refused request beeps and then shows one box, in that order, and makes no call.
        const QStringList box{"beep", "ok: " + Form1::missingFieldsText()};
        QTest::newRow("futures")
            << 1 << "ES" << QStringList{"subscribeQuotes(3, ES, FUT, 202409, 0, , GLOBEX, )"}
            << "SEP24" << none;
        QTest::newRow("stocks") << 0 << "IBM"
                                << QStringList{"subscribeQuotes(3, IBM, STK, , 0, , INSTINET, )"}
                                << "" << none;
        QTest::newRow("no kind chosen") << -1 << "ES" << none << "" << box;
        QTest::newRow("no symbol") << 1 << "" << none << "" << box;
    }
    // A request needs both a kind and a symbol. The kind supplies the security type, the exchange
    // and, for futures, the month; the row number becomes the subscription's id.
    void reqMarketDataTakesTheChosenKind() {
        QFETCH(int, kind);
        QFETCH(QString, symbol);
        QFETCH(QStringList, calls);
        QFETCH(QString, expiryLabel);
        QFETCH(QStringList, prompts);
        Fixture f;
        f.chooseKind(kind);
        // The old text tells three outcomes apart: futures replace it with the expiry label,
        // stocks with an empty text, and a refused request leaves it alone.
        f.grid->setTextMatrix(3, 8, QStringLiteral("old"));
        f.window->reqMarketData(symbol, 3);
        QCOMPARE(f.control.log(), calls);
        QCOMPARE(f.recorded.events, prompts);
        QCOMPARE(f.grid->textMatrix(3, 8), calls.isEmpty() ? QStringLiteral("old") : expiryLabel);
    }

    // The rows sit on both sides of the change: 11 September still gives 202409, 12 September
    // already 202412. In December the year moves along with the month, to 202503 and MAR25.
    void theFuturesItemIsTheContractInForce_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("label");
        QTest::newRow("mid-quarter") << QDate(2024, 7, 15) << "202409"
                                     << "SEP24";
        QTest::newRow("the day before the roll") << QDate(2024, 9, 11) << "202409"
                                                 << "SEP24";
        QTest::newRow("roll day") << QDate(2024, 9, 12) << "202412"
                                  << "DEC24";
        QTest::newRow("after the roll") << QDate(2024, 9, 30) << "202412"
                                        << "DEC24";
        QTest::newRow("December roll day") << QDate(2024, 12, 12) << "202503"
                                           << "MAR25";
        QTest::newRow("new year") << QDate(2025, 1, 2) << "202503"
                                  << "MAR25";
    }
    // Follows the date through the whole path: the item's text, the month in the call made by
    // typing a symbol and pressing Return, and the label in column 8. The symbol is typed in small
    // letters and reaches the call in capitals.
    void theFuturesItemIsTheContractInForce() {
        QFETCH(QDate, today);
        QFETCH(QString, month);
        QFETCH(QString, label);
        Fixture f(nullptr, today);
        QVERIFY(f.ready());
        QCOMPARE(f.combo->itemText(1), "Futures, Globex, " + month);
        f.chooseKind(1);
        f.clickCell(3, 1);
        f.type(QStringLiteral("es"));
        f.key(Qt::Key_Return);
        QCOMPARE(f.control.log(),
                 QStringList{"subscribeQuotes(3, ES, FUT, " + month + ", 0, , GLOBEX, )"});
        QCOMPARE(f.grid->textMatrix(3, 8), label);
        QCOMPARE(f.recorded.events, QStringList()); // no roll-day box, even on the roll day
    }

    void aBoardOpenAcrossTheRollSubscribesTheNextContract() {
        Fixture f(nullptr, QDate(2024, 9, 11));
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("ES"), 2);
        // Only the date moves; the window stays open and the kind is not chosen again. The form
        // therefore has to look at the date on each request and not just at start-up.
        f.today = QDate(2024, 9, 12);
        f.window->reqMarketData(QStringLiteral("NQ"), 3);
        QCOMPARE(f.control.log(),
                 (QStringList{"subscribeQuotes(2, ES, FUT, 202409, 0, , GLOBEX, )",
                              "subscribeQuotes(3, NQ, FUT, 202412, 0, , GLOBEX, )"}));
        // The item is renamed in place and stays selected. Row 2 keeps SEP24, since its own
        // subscription is still for that contract.
        QCOMPARE(f.combo->itemText(1), QStringLiteral("Futures, Globex, 202412"));
        QCOMPARE(f.combo->currentIndex(), 1);
        QCOMPARE(f.combo->currentText(), QStringLiteral("Futures, Globex, 202412"));
        QCOMPARE(f.grid->textMatrix(2, 8), QStringLiteral("SEP24"));
        QCOMPARE(f.grid->textMatrix(3, 8), QStringLiteral("DEC24"));
        QCOMPARE(f.recorded.events, QStringList());
    }

    // The second symbol takes over id 2 directly, with no unsubscribeQuotes(2) between the two
    // calls.
    void resubscribingARowDoesNotUnsubscribeFirst() {
        Fixture f;
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("ES"), 2);
        f.window->reqMarketData(QStringLiteral("NQ"), 2);
        QCOMPARE(f.control.log(),
                 (QStringList{"subscribeQuotes(2, ES, FUT, 202409, 0, , GLOBEX, )",
                              "subscribeQuotes(2, NQ, FUT, 202409, 0, , GLOBEX, )"}));
    }

    void cancelMktDataEmptiesTheWholeRow() {
        Fixture f;
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("ES"), 4);
        // Fills the columns without a caption too, so that a cancel which cleared only the quote
        // columns would be caught.
        for (int c = 1; c < 10; ++c)
            f.grid->setTextMatrix(4, c, QStringLiteral("x%1").arg(c));
        const QStringList before = f.allTexts();
        // Drops the subscription from the log, leaving the cancel's own call to be compared alone.
        f.control.clear();

        f.window->cancelMktData(4);

        QCOMPARE(f.control.log(), QStringList{"unsubscribeQuotes(4)"});
        QCOMPARE(f.rowTexts(4), QStringList(10, QString()));
        // Texts are listed row by row, ten to a row, so row 4 takes entries 40 to 49. Column 0 is
        // among them: the row number goes as well, and no other row may change.
        QStringList expected = before;
        for (int c = 0; c < 10; ++c)
            expected[4 * 10 + c] = QString();
        QCOMPARE(f.allTexts(), expected);
    }

    void expiryNumToAlpha_data() {
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("label");
        QTest::newRow("March") << "200203"
                               << "MAR02";
        QTest::newRow("June") << "202409"
                              << "SEP24";
        QTest::newRow("September") << "200209"
                                   << "SEP02";
        QTest::newRow("December") << "200212"
                                  << "DEC02";
        QTest::newRow("other year") << "200312"
                                    << "DEC03";
        QTest::newRow("not quarterly") << "200201"
                                       << "";
        QTest::newRow("month 13") << "200213"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    // Needs no window, as the method is static. The last two digits pick the month and the two
    // before them the year, so 200209 gives SEP02; a month off the quarterly cycle, a month 13 or
    // an empty text gives an empty label.
    void expiryNumToAlpha() {
        QFETCH(QString, expiry);
        QFETCH(QString, label);
        QCOMPARE(Form1::expiryNumToAlpha(expiry), label);
    }

    void findSymbolSlot_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("row");
        QTest::newRow("exact") << "NQ" << 5;
        QTest::newRow("first of two") << "ES" << 3;
        QTest::newRow("substring") << "B" << 7;
        QTest::newRow("case matters") << "nq" << 0;
        QTest::newRow("absent") << "QQQ" << 0;
    }
    // Searches column 1 from the top and returns the first row whose text contains the symbol: ES
    // gives 3 although row 9 holds it too, and B gives 7 through IBM. Row 0 is the header, so 0
    // can stand for not found.
    void findSymbolSlot() {
        QFETCH(QString, symbol);
        QFETCH(int, row);
        Fixture f;
        f.grid->setTextMatrix(3, 1, QStringLiteral("ES"));
        f.grid->setTextMatrix(5, 1, QStringLiteral("NQ"));
        f.grid->setTextMatrix(7, 1, QStringLiteral("IBM"));
        f.grid->setTextMatrix(9, 1, QStringLiteral("ES"));
        // Placed one column to the right, so a search that strayed beyond column 1 would return 11
        // instead of 0.
        f.grid->setTextMatrix(11, 2, QStringLiteral("QQQ")); // not a symbol column
        QCOMPARE(f.window->findSymbolSlot(symbol), row);
    }

    void ticksLandInTheirRowsCells_data() {
        QTest::addColumn<bool>("price");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("text");
        QTest::newRow("bid size") << false << 5 << 0 << 300.0 << 2 << "300";
        QTest::newRow("bid") << true << 5 << 1 << 12.3 << 3 << "12.30";
        QTest::newRow("ask") << true << 1 << 2 << 1101.25 << 4 << "1101.25";
        QTest::newRow("ask size") << false << 39 << 3 << 7.0 << 5 << "7";
        QTest::newRow("last") << true << 20 << 4 << 0.5 << 6 << "0.50";
        QTest::newRow("last size") << false << 20 << 5 << 12000.0 << 7 << "12000";
        QTest::newRow("type 6 price") << true << 8 << 6 << 2.0 << 8 << "2.00";
        QTest::newRow("type 7 size") << false << 8 << 7 << 9.0 << 9 << "9";
    }
    // The id is the row and the type plus 2 is the column, so a bid, type 1, for id 5 lands in row
    // 5, column 3. Prices get two decimals and sizes none. No row is subscribed here: a tick needs
    // only a place in the grid.
    void ticksLandInTheirRowsCells() {
        QFETCH(bool, price);
        QFETCH(int, id);
        QFETCH(int, type);
        QFETCH(double, value);
        QFETCH(int, col);
        QFETCH(QString, text);
        Fixture f;
        QStringList expected = f.allTexts();
        // The one entry allowed to differ; for the bid in row 5 it is 5 * 10 + 3 = 53.
        expected[id * 10 + col] = text;
        if (price)
            Q_EMIT f.control.onPriceTick(id, type, static_cast<float>(value));
        else
            Q_EMIT f.control.onSizeTick(id, type, static_cast<qint32>(value));
        QCOMPARE(f.allTexts(), expected);
    }

    // The grid has rows 0 to 39 and columns 0 to 9. Id 40 is thus the first row too many, and type
    // 8 would be column 10. Types -1 and -2 point at columns 1 and 0, which exist but belong to
    // the symbol and the row number.
    void ticksWithNoPlaceInTheGridAreIgnored_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("type");
        QTest::newRow("header row") << 0 << 1;
        QTest::newRow("past the last row") << 40 << 1;
        QTest::newRow("negative id") << -1 << 1;
        QTest::newRow("past the last column") << 5 << 8;
        QTest::newRow("onto the symbol") << 5 << -1;
        QTest::newRow("onto the row number") << 5 << -2;
        QTest::newRow("far out") << 1000000 << 1000000;
    }
    void ticksWithNoPlaceInTheGridAreIgnored() {
        QFETCH(int, id);
        QFETCH(int, type);
        Fixture f;
        // Gives row 5 a symbol, so that a tick written over it would show in the comparison.
        f.grid->setTextMatrix(5, 1, QStringLiteral("ES"));
        const QStringList before = f.allTexts();
        // Prices and sizes arrive by separate signals, so each bad address is tried with both.
        Q_EMIT f.control.onPriceTick(id, type, 12.5f);
        Q_EMIT f.control.onSizeTick(id, type, 100);
        QCOMPARE(f.allTexts(), before);
    }
};

REGISTER_TEST(DastrinWindowTest)
#include "tst_dastrin_window.moc"
