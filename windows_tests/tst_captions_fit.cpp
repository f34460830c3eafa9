#include "caption_fit.h"

#include "program_window.h"
#include "toolkit/classic_font.h"
#include "toolkit/numbers/numbers.h"

#include <QApplication>
#include <QDate>
#include <QFontInfo>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <memory>

#include "testsupport/test_registry.h"

using windows_test::Caption;
using windows_test::ProgramWindow;
using windows_test::screenAt;

// Every label's and button's caption in the three windows and the console fits the rectangle
// it is drawn in, at 96, 144 and 192 DPI. Each window is laid out on a screen
// of that logical DPI (no device-pixel scaling), so its twips geometry and its
// fonts both come out at that DPI, with the hinting and rounding of that size:
// text does not grow in step with the controls, which is what cuts captions.
// The font is the programs' own, and must resolve to the face the package
// installs (the test fails where it falls back to another).
class CaptionsFitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        for (const int dpi : {96, 144, 192})
            QVERIFY2(screenAt(dpi),
                     qPrintable(QStringLiteral(
                                    "no %1 DPI screen: run through ctest, or with "
                                    "QT_QPA_PLATFORM=offscreen:configfile=<source>/windows_tests/"
                                    "three_dpi_screens.json")
                                    .arg(dpi)));
        m_font = QApplication::font();
        // The programs' own font, as each main sets it.
        toolkit::useClassicFont();
        // The fit is told for the face the package installs: a fallback face
        // can cut captions that one does not, or hide a cut that one makes.
        QVERIFY2(toolkit::resolvedClassicFace() == toolkit::kClassicLayoutFace,
                 qPrintable(QStringLiteral("the windows' font resolves to %1 here, not to %2, the "
                                           "face they are laid out in and the package depends "
                                           "on: scripts/install-deps installs it "
                                           "(fonts-liberation2)")
                                .arg(toolkit::resolvedClassicFace(), toolkit::kClassicLayoutFace)));
    }
    void cleanupTestCase() { QApplication::setFont(m_font); }

    void everyCaptionFits_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("dpi");
        for (const QString& program : windows_test::windows()) {
            for (const int dpi : {96, 144, 192})
                QTest::addRow("%s at %d DPI", qPrintable(program), dpi) << program << dpi;
        }
    }
    void everyCaptionFits() {
        QFETCH(QString, program);
        QFETCH(int, dpi);
        ProgramWindow p(program, screenAt(dpi));
        QVERIFY(p.window);
        QVERIFY(QTest::qWaitForWindowExposed(&p.shown()));
        QCOMPARE(p.window->screen(), screenAt(dpi));
        QCOMPARE(p.window->logicalDpiX(), dpi);

        QStringList cut;
        bool any = false;
        for (const auto& showPage : windows_test::tabPages(*p.window)) {
            showPage();
            for (const Caption& caption : windows_test::captionsOf(*p.window)) {
                any = true;
                if (!caption.fits() && !cut.contains(caption.toString()))
                    cut << caption.toString();
            }
        }
        QVERIFY(any);
        // The face the font resolved to on this machine, for reading a failure.
        const QString face = QFontInfo(p.window->font()).family();
        QVERIFY2(cut.isEmpty(),
                 qPrintable(QStringLiteral("captions cut in %1 at %2 DPI, drawn in %3:\n  %4")
                                .arg(program)
                                .arg(dpi)
                                .arg(face, cut.join(QStringLiteral("\n  ")))));
    }

    // The boxes that show or take a price show the widest price of the
    // instrument they are for whole, at every DPI. Velquor's quote boxes and
    // its last fill: NQ, which trades between about 18,000 and 25,000, in two
    // decimals. Pomeral's entry prices: ES, four figures and two decimals
    // (its presets are distances in ticks, far shorter).
    void widestPriceFitsEachPriceBox_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("box");
        QTest::addColumn<double>("price");
        QTest::addColumn<int>("dpi");
        const auto rows = [](const char* program, std::initializer_list<const char*> boxes,
                             const char* instrument, double price) {
            for (const char* box : boxes) {
                for (const int dpi : {96, 144, 192})
                    QTest::addRow("%s %s %s at %d DPI", program, box, instrument, dpi)
                        << QString::fromLatin1(program) << QString::fromLatin1(box) << price << dpi;
            }
        };
        rows("Velquor", {"Text3", "Text4", "Text8", "Text9"}, "NQ", 25000.75);
        rows("Pomeral", {"Text5", "Text2"}, "ES", 9999.75);
    }
    void widestPriceFitsEachPriceBox() {
        QFETCH(QString, program);
        QFETCH(QString, box);
        QFETCH(double, price);
        QFETCH(int, dpi);
        ProgramWindow p(program, screenAt(dpi));
        QVERIFY(QTest::qWaitForWindowExposed(&p.shown()));
        QCOMPARE(p.window->logicalDpiX(), dpi);
        auto* figure = p.window->findChild<QLineEdit*>(box);
        QVERIFY(figure);
        figure->setText(toolkit::formatPrice(price));
        const Caption shown = windows_test::boxText(*figure, figure->text());
        QVERIFY2(shown.fits(), qPrintable(shown.toString()));
    }

private:
    QFont m_font;
};

REGISTER_TEST(CaptionsFitTest)
#include "tst_captions_fit.moc"
