#include "program_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>

#include "testsupport/test_registry.h"

using windows_test::ProgramWindow;

namespace {

// A caption as it reads: "&Stop" shows as "Stop", "&&" as "&".
QString readCaption(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text.at(i));
    }
    return shown;
}

// The visible label whose buddy `box` is (or the list it is the field of).
const QLabel* buddyLabelOf(const QWidget& window, const QWidget* box) {
    const QWidget* named = box;
    if (qobject_cast<const QLineEdit*>(box) && qobject_cast<const QComboBox*>(box->parentWidget()))
        named = box->parentWidget();
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->buddy() == named && label->isVisibleTo(&window) && !label->text().isEmpty())
            return label;
    return nullptr;
}

// What a control shows the user as its text: a button's or a label's caption,
// or a box's buddy label. Empty where it shows none.
QString visibleText(const QWidget& window, const QWidget* control) {
    if (!control->isVisibleTo(&window))
        return {};
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return readCaption(button->text());
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        // A rich-text label shows its text without the markup.
        if (label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        return label->text();
    }
    if (qobject_cast<const QLineEdit*>(control) || qobject_cast<const QComboBox*>(control) ||
        qobject_cast<const QAbstractSpinBox*>(control))
        if (const QLabel* label = buddyLabelOf(window, control))
            return readCaption(label->text());
    return {};
}

// A control's name in the table: its objectName, or its list's with " field".
QString rowName(const QWidget* control) {
    if (!control->objectName().isEmpty())
        return control->objectName();
    if (qobject_cast<const QComboBox*>(control->parentWidget()))
        return control->parentWidget()->objectName() + QStringLiteral(" field");
    return {};
}

// The controls a screen reader reaches by Tab or reads in place: views,
// buttons, boxes, lists and text; not a box's own field nor a view's parts.
QList<QWidget*> reachedControls(QWidget& window) {
    QList<QWidget*> found;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractItemView*>(w) ||
                             qobject_cast<QAbstractButton*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
        QWidget* parent = w->parentWidget();
        if (control && !qobject_cast<QAbstractSpinBox*>(parent) &&
            !qobject_cast<QComboBox*>(parent) && !qobject_cast<QAbstractItemView*>(parent) &&
            w->isVisibleTo(&window))
            found << w;
    }
    return found;
}

// Shows the tab pages `control` is on.
void showPagesOf(QWidget* control) {
    for (QWidget* w = control; w; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(
                w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
            tabs && tabs->indexOf(w) >= 0)
            tabs->setCurrentWidget(w);
    }
}

QWidget* controlNamed(QWidget& window, const QString& name) {
    if (name.endsWith(QLatin1String(" field"))) {
        auto* list = window.findChild<QComboBox*>(name.chopped(6));
        return list ? list->lineEdit() : nullptr;
    }
    return window.findChild<QWidget*>(name);
}

} // namespace

// A screen reader names every control by what the user sees on it: the
// accessible name of a button, a label, the link's status or a box with a
// buddy label contains that text (less its "&" marks); a longer sentence goes
// into the description. One row per control of the three windows that shows
// a text, found in the windows as they are made: the three programs' and the
// paper workstation's console.
class AccessibleNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nameContainsTheVisibleText_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("control");
        for (const QString& program : windows_test::windows()) {
            ProgramWindow p(program, nullptr);
            QStringList rows;
            for (const auto& showPage : windows_test::tabPages(*p.window)) {
                showPage();
                for (const QWidget* control : p.window->findChildren<QWidget*>()) {
                    const QString name = rowName(control);
                    if (name.isEmpty() || rows.contains(name) ||
                        visibleText(*p.window, control).isEmpty())
                        continue;
                    QTest::addRow("%s %s", qPrintable(program), qPrintable(name))
                        << program << name;
                    rows << name;
                }
            }
            // Every window shows a button and the link's status at least.
            QVERIFY2(rows.size() >= 2, qPrintable(program));
        }
    }
    void nameContainsTheVisibleText() {
        QFETCH(QString, program);
        QFETCH(QString, control);
        ProgramWindow p(program, nullptr);
        QWidget* widget = controlNamed(*p.window, control);
        QVERIFY2(widget, qPrintable(control));
        showPagesOf(widget);
        const QString shown = visibleText(*p.window, widget).simplified();
        QVERIFY(!shown.isEmpty());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(face);
        // A box is labelled by its caption too, so a screen reader never reads
        // the caption as loose text.
        if (const QLabel* caption = buddyLabelOf(*p.window, widget);
            caption && caption->buddy() == widget) {
            QStringList labels;
            for (const auto& [label, relation] : face->relations(QAccessible::Label))
                labels << label->text(QAccessible::Name).simplified();
            QVERIFY2(labels.contains(readCaption(caption->text()).simplified()),
                     qPrintable(QStringLiteral("%1 is labelled by \"%2\", not by its caption %3")
                                    .arg(control, labels.join(QStringLiteral("\", \"")),
                                         caption->objectName())));
        }
        // Qt names a list by the text it shows (on this platform's desktop a
        // list is named so, and its caption comes by the relation above); its
        // field, which takes the typing, carries the caption's name.
        if (qobject_cast<const QComboBox*>(widget)) {
            QCOMPARE(face->text(QAccessible::Name), face->text(QAccessible::Value));
            return;
        }
        const QString name = face->text(QAccessible::Name).simplified();
        QVERIFY2(
            name.contains(shown),
            qPrintable(
                QStringLiteral("%1 shows \"%2\" but is named \"%3\"").arg(control, shown, name)));
    }

    // Every control a screen reader reaches has a name, its own or its
    // caption's, whether or not it shows a text of its own.
    void everyControlIsNamed_data() {
        QTest::addColumn<QString>("program");
        for (const QString& program : windows_test::windows())
            QTest::newRow(qPrintable(program)) << program;
    }
    void everyControlIsNamed() {
        QFETCH(QString, program);
        ProgramWindow p(program, nullptr);
        QVERIFY(p.window);
        QList<QWidget*> controls;
        for (const auto& showPage : windows_test::tabPages(*p.window)) {
            showPage();
            for (QWidget* control : reachedControls(*p.window))
                if (!controls.contains(control))
                    controls << control;
        }
        QVERIFY(controls.size() >= 2);
        QStringList unnamed;
        for (QWidget* control : controls) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            bool named = face && !face->text(QAccessible::Name).trimmed().isEmpty();
            if (face && !named) {
                for (const auto& [label, relation] : face->relations(QAccessible::Label))
                    named = named || !label->text(QAccessible::Name).trimmed().isEmpty();
            }
            if (!named)
                unnamed << control->objectName() + u' ' +
                               QString::fromLatin1(control->metaObject()->className());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    }
};

REGISTER_TEST(AccessibleNamesTest)
#include "tst_accessible_names.moc"
