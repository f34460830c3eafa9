#include "dastrin_fixture.h"

#include "toolkit/accessibility_events.h"

#include <QAccessible>
#include <QHeaderView>

#include "testsupport/test_registry.h"

using dastrin::Form1;
using dastrin_test::Fixture;

namespace {

const QString kReason =
    QStringLiteral("CL is not a futures symbol this workstation lists (ES, NQ, YM, RTY)");
const QString kSubscribeCL3 = QStringLiteral("subscribeQuotes(3, CL, FUT, 202409, 0, , GLOBEX, )");

// A cell's accessible description, as a screen reader reads it.
QString description(const Fixture& f, int row, int col) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(f.table);
    QAccessibleInterface* cell = table->tableInterface()->cellAt(row - 1, col - 1);
    return cell ? cell->text(QAccessible::Description) : QStringLiteral("<no cell>");
}

// What a row tells beyond its texts: the icon of its symbol cell, and each
// cell's tooltip and accessible description ("-" where they differ).
QStringList marks(const Fixture& f, int row) {
    QStringList found;
    found << (f.grid->iconAt(row, 1).isNull() ? QStringLiteral("no icon") : QStringLiteral("icon"));
    for (int c = 1; c < f.grid->cols(); ++c) {
        const QString tip =
            f.table->model()->index(row - 1, c - 1).data(Qt::ToolTipRole).toString();
        found << (tip == description(f, row, c) ? tip : QStringLiteral("-"));
    }
    return found;
}
QStringList unmarked() {
    return QStringList{"no icon"} + QStringList(9, QString());
}
QStringList markedWith(const QString& reason) {
    return QStringList{"icon"} + QStringList(9, Form1::refusedRowText(reason));
}

// Description changes told to assistive technology while it lives, as
// "row,col: text".
struct Told {
    QStringList events;
    toolkit::AccessibilityRecorder previous;
    Told() {
        previous = toolkit::recordAccessibility([this](QAccessibleEvent& event) {
            QAccessibleInterface* face = event.accessibleInterface();
            QAccessibleTableCellInterface* cell = face ? face->tableCellInterface() : nullptr;
            if (event.type() == QAccessible::DescriptionChanged && cell)
                events << QStringLiteral("%1,%2: %3")
                              .arg(cell->rowIndex() + 1)
                              .arg(cell->columnIndex() + 1)
                              .arg(face->text(QAccessible::Description));
        });
    }
    ~Told() { toolkit::recordAccessibility(std::move(previous)); }
};

// Row 3 subscribed to CL as the user does it, then refused.
void typeClAndGetRefused(Fixture& f) {
    f.chooseKind(1);
    f.clickCell(3, 1);
    f.type(QStringLiteral("cl"));
    f.key(Qt::Key_Return);
    f.control.refuseSubscription(3, kReason);
}

} // namespace

// A subscription the workstation refused is marked in its row, with the reason.
class DastrinRefusalsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRefusalMarksItsRowAndKeepsItsTexts() {
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("ES"), 5);
        f.grid->setTextMatrix(5, 1, QStringLiteral("ES"));
        f.control.clear();
        Told told;
        typeClAndGetRefused(f);

        QCOMPARE(f.control.log(), QStringList{kSubscribeCL3});
        QCOMPARE(f.rowTexts(3),
                 (QStringList{"3", "CL", "", "", "", "", "", "", "SEP24", ""})); // as it was
        QCOMPARE(marks(f, 3), markedWith(kReason));
        QCOMPARE(f.table->model()->headerData(2, Qt::Vertical, Qt::ToolTipRole).toString(),
                 Form1::refusedRowText(kReason));
        QCOMPARE(marks(f, 5), unmarked());
        QCOMPARE(marks(f, 2), unmarked());
        // Heard where the user is: the focused cell's description changed.
        QCOMPARE(f.grid->row(), 3);
        QCOMPARE(f.grid->col(), 1);
        QVERIFY2(told.events.contains("3,1: " + Form1::refusedRowText(kReason)),
                 qPrintable(told.events.join(u'\n')));
        QCOMPARE(Form1::refusedRowText(kReason), "Not subscribed: " + kReason);
        QCOMPARE(Form1::refusedRowText(QString()),
                 QStringLiteral("Not subscribed: the workstation gave no reason"));
    }

    void theGridKeysWorkOnARefusedRow() {
        Fixture f;
        QVERIFY(f.ready());
        typeClAndGetRefused(f);

        // Double-click edits the symbol as it is; Escape leaves it and the mark.
        f.doubleClickCell(3, 1);
        QVERIFY(f.editor->isVisible());
        QCOMPARE(f.editor->text(), QStringLiteral("CL"));
        f.key(Qt::Key_Escape);
        QCOMPARE(f.grid->textMatrix(3, 1), QStringLiteral("CL"));
        QCOMPARE(marks(f, 3), markedWith(kReason));

        // Arrows move on and back as on any row.
        f.key(Qt::Key_Right);
        QCOMPARE(f.grid->col(), 2);
        f.key(Qt::Key_Left);
        QCOMPARE(f.grid->col(), 1);

        // Delete clears the row and its mark.
        f.control.clear();
        Told told;
        f.key(Qt::Key_Delete);
        QCOMPARE(f.control.log(), QStringList{"unsubscribeQuotes(3)"});
        QCOMPARE(f.rowTexts(3), QStringList(10, QString()));
        QCOMPARE(marks(f, 3), unmarked());
        QVERIFY2(told.events.contains("3,1: "), qPrintable(told.events.join(u'\n')));
    }

    void aNewSubscriptionOfTheRowTakesTheMarkOff_data() {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("typed over")
            << true << 1 << QStringList{"subscribeQuotes(3, ES, FUT, 202409, 0, , GLOBEX, )"};
        QTest::newRow("as a stock")
            << false << 0 << QStringList{"subscribeQuotes(3, ES, STK, , 0, , INSTINET, )"};
        // Not subscribed (the box says why), yet the row no longer names CL.
        QTest::newRow("with no kind") << true << -1 << QStringList();
    }
    void aNewSubscriptionOfTheRowTakesTheMarkOff() {
        QFETCH(bool, typed);
        QFETCH(int, kind);
        QFETCH(QStringList, calls);
        Fixture f;
        QVERIFY(f.ready());
        typeClAndGetRefused(f);
        f.control.clear();
        f.chooseKind(kind);
        if (typed) {
            f.clickCell(3, 1);
            f.type(QStringLiteral("es"));
            f.key(Qt::Key_Return);
        } else {
            f.window->reqMarketData(QStringLiteral("ES"), 3);
        }
        QCOMPARE(f.control.log(), calls);
        QCOMPARE(marks(f, 3), unmarked());

        // Refused again: marked again.
        if (!calls.isEmpty()) {
            QCOMPARE(f.control.subscriptionReason(3), QString());
            f.control.refuseSubscription(3, QStringLiteral("limit reached"));
            QCOMPARE(marks(f, 3), markedWith(QStringLiteral("limit reached")));
        }
    }

    void aRefusalTheRowHasMovedOnFromMarksNothing_data() {
        QTest::addColumn<int>("row");
        QTest::newRow("a row cleared since") << 3;
        QTest::newRow("a row never subscribed") << 7;
        QTest::newRow("no row of the grid") << 40;
        QTest::newRow("the header row") << 0;
    }
    void aRefusalTheRowHasMovedOnFromMarksNothing() {
        QFETCH(int, row);
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(1);
        f.window->reqMarketData(QStringLiteral("CL"), 3);
        f.window->cancelMktData(3);
        const QStringList before = f.allTexts();
        f.control.refuseSubscription(row, kReason);
        QCOMPARE(f.allTexts(), before);
        for (int r = 1; r < f.grid->rows(); ++r)
            QCOMPARE(marks(f, r), unmarked());
    }

    // A tick of a subscription Delete or an emptied cell ended, still on its
    // way, never fills the cleared row; ticks for rows never subscribed land.
    void aLateTickAfterTheRowWasClearedIsDropped_data() {
        QTest::addColumn<int>("col");
        QTest::addColumn<bool>("emptied"); // else Delete
        QTest::newRow("Delete in the symbol cell") << 1 << false;
        QTest::newRow("an emptied symbol cell") << 1 << true;
        QTest::newRow("an emptied bid cell") << 3 << true;
    }
    void aLateTickAfterTheRowWasClearedIsDropped() {
        QFETCH(int, col);
        QFETCH(bool, emptied);
        Fixture f;
        QVERIFY(f.ready());
        f.chooseKind(1);
        f.clickCell(4, 1);
        f.type(QStringLiteral("es"));
        f.key(Qt::Key_Return);
        Q_EMIT f.control.onPriceTick(4, 1, 5000.25f);
        QCOMPARE(f.grid->textMatrix(4, 3), QStringLiteral("5000.25"));

        f.clickCell(4, col);
        if (emptied) {
            f.key(Qt::Key_Backspace);
            QVERIFY(f.editor->isVisible());
            f.key(Qt::Key_Return);
        } else {
            f.key(Qt::Key_Delete);
        }
        QCOMPARE(f.control.callsNamed(QStringLiteral("unsubscribeQuotes")).size(), 1);
        QCOMPARE(f.rowTexts(4), QStringList(10, QString()));

        Q_EMIT f.control.onPriceTick(4, 1, 5000.5f);
        Q_EMIT f.control.onSizeTick(4, 0, 12);
        QCOMPARE(f.rowTexts(4), QStringList(10, QString()));
        Q_EMIT f.control.onPriceTick(9, 1, 12.5f); // never subscribed: lands as ever
        QCOMPARE(f.grid->textMatrix(9, 3), QStringLiteral("12.50"));

        // Subscribed again, the row takes its ticks.
        f.clickCell(4, 1);
        f.type(QStringLiteral("nq"));
        f.key(Qt::Key_Return);
        Q_EMIT f.control.onPriceTick(4, 1, 18000.75f);
        QCOMPARE(f.grid->textMatrix(4, 3), QStringLiteral("18000.75"));
    }
};

REGISTER_TEST(DastrinRefusalsTest)
#include "tst_dastrin_refusals.moc"
