#include "dastrin_fixture.h"

#include <QHeaderView>
#include <QLabel>

#include "toolkit/twips.h"

#include "testsupport/test_registry.h"

using dastrin::Form1;
using dastrin_test::Fixture;
using toolkit::GridAdapter;

namespace {
const QColor kShading(0xE0, 0xE0, 0xE0);
}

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
        QCOMPARE(f.window->size(), QSize(732, 490)); // 10980 x 7350 twips
        QCOMPARE(grid->geometry(), QRect(8, 108, 681, 373));
        QCOMPARE(grid->rows(), 40);
        QCOMPARE(grid->cols(), 10);
        QCOMPARE(grid->fontName(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(grid->fontSize(), 8.25);

        QVERIFY(editor->isHidden());
        QVERIFY(!editor->hasFrame());
        QCOMPARE(editor->text(), QStringLiteral("Text1"));
        QVERIFY(f.window->children().indexOf(editor) > f.window->children().indexOf(grid));

        QList<QWidget*> chain;
        for (QWidget* w = grid->nextInFocusChain(); w != grid && chain.size() < 4;
             w = w->nextInFocusChain()) {
            if (w->parentWidget() == f.window.get())
                chain << w;
        }
        QCOMPARE(chain, (QList<QWidget*>{editor, workstation1, connect, combo}));

        QVERIFY(f.ready());
        QCOMPARE(QApplication::focusWidget(), grid);
        QCOMPARE(f.control.log(), QStringList()); // connects only when asked
    }

    void combo1StartsWithNoItemSelected() {
        Fixture f;
        QCOMPARE(f.combo->count(), 2);
        QCOMPARE(f.combo->itemText(0), QStringLiteral("Stocks, Instinet"));
        QCOMPARE(f.combo->itemText(1), QStringLiteral("Futures, Globex, 200206"));
        QCOMPARE(f.combo->currentIndex(), -1);
        QCOMPARE(f.combo->currentText(), QStringLiteral("Select Stocks or Futures"));
        QVERIFY(f.combo->isEditable());
        QCOMPARE(f.combo->completer(), nullptr);
        QCOMPARE(f.combo->insertPolicy(), QComboBox::NoInsert);
        QCOMPARE(f.combo->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(f.combo->font().pointSizeF(), 12.0);
    }

    void typingIntoCombo1SelectsNoItem_data() {
        QTest::addColumn<int>("picked");
        QTest::addColumn<QString>("typed");
        QTest::newRow("over the starting text") << -1 << "Futures";
        QTest::newRow("an item's text exactly") << -1 << "Futures, Globex, 200206";
        QTest::newRow("over a picked item") << 0 << "Stocks";
    }
    void typingIntoCombo1SelectsNoItem() {
        QFETCH(int, picked);
        QFETCH(QString, typed);
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(picked);
        f.combo->setFocus();
        f.combo->lineEdit()->selectAll();
        QTest::keyClicks(f.combo->lineEdit(), typed);
        QCOMPARE(f.combo->currentIndex(), -1);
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
        QCOMPARE(grid.row(), 1);
        QCOMPARE(grid.col(), 1);
        QCOMPARE(grid.rowSel(), 1);
        QCOMPARE(grid.colSel(), 1);
        QCOMPARE(grid.fillStyle(), GridAdapter::FillStyle::Repeat);
        // Column 0 is as wide as row 0 is high, plus 50 twips (to the nearest pixel).
        QCOMPARE(grid.verticalHeader()->width(),
                 toolkit::twipsToPixels(grid.rowHeight(0) + 50, grid.logicalDpiX()));

        QCOMPARE(f.rowTexts(0), (QStringList{"", "Symbol", "B-Size", "Bid", "Ask", "A-Size", "Last",
                                             "L-Size", "", ""}));
        for (int r = 1; r < 40; ++r)
            QCOMPARE(f.rowTexts(r),
                     (QStringList{QString::number(r), "", "", "", "", "", "", "", "", ""}));

        // Every cell, fixed ones included, bold and centred; odd data rows shaded
        // in columns 1 to 9.
        for (int r = 0; r < 40; ++r) {
            for (int c = 0; c < 10; ++c) {
                grid.setRow(r);
                grid.setCol(c);
                const QString where = QStringLiteral("cell (%1, %2)").arg(r).arg(c);
                QVERIFY2(grid.cellFontBold(), qPrintable(where));
                QVERIFY2(grid.cellAlignment() == Qt::AlignCenter, qPrintable(where));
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
        QCOMPARE(f.control.log(), QStringList{"openConnection(, 7496)"});
    }

    void reqMarketDataTakesTheChosenKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("expiryLabel");
        QTest::addColumn<QStringList>("prompts");
        const QStringList none;
        const QStringList box{"beep", "ok: " + Form1::missingFieldsText()};
        QTest::newRow("futures")
            << 1 << "ES" << QStringList{"subscribeQuotes(3, ES, FUT, 200206, 0, , GLOBEX, )"}
            << "JUN02" << none;
        QTest::newRow("stocks") << 0 << "IBM"
                                << QStringList{"subscribeQuotes(3, IBM, STK, , 0, , INSTINET, )"}
                                << "" << none;
        QTest::newRow("no kind chosen") << -1 << "ES" << none << "" << box;
        QTest::newRow("no symbol") << 1 << "" << none << "" << box;
    }
    void reqMarketDataTakesTheChosenKind() {
        QFETCH(int, kind);
        QFETCH(QString, symbol);
        QFETCH(QStringList, calls);
        QFETCH(QString, expiryLabel);
        QFETCH(QStringList, prompts);
        Fixture f;
        f.chooseKind(kind);
        f.grid->setTextMatrix(3, 8, QStringLiteral("old"));
        f.window->reqMarketData(symbol, 3);
        QCOMPARE(f.control.log(), calls);
        QCOMPARE(f.recorded.events, prompts);
        QCOMPARE(f.grid->textMatrix(3, 8), calls.isEmpty() ? QStringLiteral("old") : expiryLabel);
    }

    void resubscribingARowDoesNotUnsubscribeFirst() {
        Fixture f;
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("ES"), 2);
        f.window->reqMarketData(QStringLiteral("NQ"), 2);
        QCOMPARE(f.control.log(),
                 (QStringList{"subscribeQuotes(2, ES, FUT, 200206, 0, , GLOBEX, )",
                              "subscribeQuotes(2, NQ, FUT, 200206, 0, , GLOBEX, )"}));
    }

    void cancelMktDataEmptiesTheWholeRow() {
        Fixture f;
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("ES"), 4);
        for (int c = 1; c < 10; ++c)
            f.grid->setTextMatrix(4, c, QStringLiteral("x%1").arg(c));
        const QStringList before = f.allTexts();
        f.control.clear();

        f.window->cancelMktData(4);

        QCOMPARE(f.control.log(), QStringList{"unsubscribeQuotes(4)"});
        QCOMPARE(f.rowTexts(4), QStringList(10, QString()));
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
        QTest::newRow("June") << "200206"
                              << "JUN02";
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
    void findSymbolSlot() {
        QFETCH(QString, symbol);
        QFETCH(int, row);
        Fixture f;
        f.grid->setTextMatrix(3, 1, QStringLiteral("ES"));
        f.grid->setTextMatrix(5, 1, QStringLiteral("NQ"));
        f.grid->setTextMatrix(7, 1, QStringLiteral("IBM"));
        f.grid->setTextMatrix(9, 1, QStringLiteral("ES"));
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
    void ticksLandInTheirRowsCells() {
        QFETCH(bool, price);
        QFETCH(int, id);
        QFETCH(int, type);
        QFETCH(double, value);
        QFETCH(int, col);
        QFETCH(QString, text);
        Fixture f;
        QStringList expected = f.allTexts();
        expected[id * 10 + col] = text;
        if (price)
            Q_EMIT f.control.onPriceTick(id, type, static_cast<float>(value));
        else
            Q_EMIT f.control.onSizeTick(id, type, static_cast<qint32>(value));
        QCOMPARE(f.allTexts(), expected);
    }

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
        f.grid->setTextMatrix(5, 1, QStringLiteral("ES"));
        const QStringList before = f.allTexts();
        Q_EMIT f.control.onPriceTick(id, type, 12.5f);
        Q_EMIT f.control.onSizeTick(id, type, 100);
        QCOMPARE(f.allTexts(), before);
    }
};

REGISTER_TEST(DastrinWindowTest)
#include "tst_dastrin_window.moc"
