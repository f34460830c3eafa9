/*
 * Opens one program's window per data row, on a screen of the row's density, and compares the
 * rectangles of the controls lying directly in it. Findings are gathered as sentences and checked
 * once at the end, so a failing row names all the misplaced controls it found, not just the first.
 */
#include "program_window.h"

#include <QTest>

#include "testsupport/test_registry.h"

using windows_test::ProgramWindow;
using windows_test::screenAt;

// Every visible control of the three windows lies inside its window and on
// no other, at 96, 144 and 192 DPI: a box widened for its figures takes no
// other control's place.
class ControlsInPlaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noControlCoversAnother_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("dpi");
        for (const QString& program : windows_test::programs()) {
            for (const int dpi : {96, 144, 192})
                QTest::addRow("%s at %d DPI", qPrintable(program), dpi) << program << dpi;
        }
    }
    void noControlCoversAnother() {
        QFETCH(QString, program);
        QFETCH(int, dpi);
        QScreen* screen = screenAt(dpi);
        QVERIFY(screen);
        ProgramWindow p(program, screen);
        QVERIFY(QTest::qWaitForWindowExposed(&p.host));
        // Without this a window that opened at another density would pass for a row it never
        // measured.
        QCOMPARE(p.window->logicalDpiX(), dpi);
        QList<const QWidget*> controls;
        // Direct children share the window's coordinates, so their geometry can be compared as it
        // stands. Nested widgets have coordinates of their own parent.
        for (const QWidget* control :
             p.window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (control->isVisibleTo(p.window) && !control->geometry().isEmpty())
                controls << control;
        QVERIFY(controls.size() > 2);
        QStringList wrong;
        for (qsizetype i = 0; i < controls.size(); ++i) {
            const QWidget* control = controls.at(i);
            if (!p.window->rect().contains(control->geometry()))
                wrong << QStringLiteral("%1 reaches out of the window").arg(control->objectName());
            // Starting at i + 1 takes each pair once and never sets a control against itself.
            // Neighbours that only touch do not intersect: x 0 to 9 beside x 10 passes.
            for (qsizetype j = i + 1; j < controls.size(); ++j)
                if (control->geometry().intersects(controls.at(j)->geometry()))
                    wrong << QStringLiteral("%1 covers %2")
                                 .arg(control->objectName(), controls.at(j)->objectName());
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }
};

REGISTER_TEST(ControlsInPlaceTest)
#include "tst_controls_in_place.moc"
