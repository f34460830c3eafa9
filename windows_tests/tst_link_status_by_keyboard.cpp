#include "program_window.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTcpServer>
#include <QTest>

#include "testsupport/test_registry.h"

using windows_test::ProgramWindow;

// The link's status is a stop of every window's Tab order, and a screen
// reader landing there hears the short state in its name and the whole story
// in its description.
class LinkStatusByKeyboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tabReachesTheLinkStatus_data() {
        QTest::addColumn<QString>("program");
        for (const QString& program : windows_test::programs())
            QTest::newRow(qPrintable(program)) << program;
    }
    void tabReachesTheLinkStatus() {
        QFETCH(QString, program);
        ProgramWindow p(program, nullptr);
        p.host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&p.host));
        auto* status = p.window->findChild<QLabel*>(QStringLiteral("Workstation1"));
        QVERIFY(status);
        // A link whose workstation is not up: a short state, and a longer story.
        quint16 port = 0;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        p.link.openConnection(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE(status->text(), QStringLiteral("reconnecting"));

        // From where the window puts the focus (or its first stop), Tab after
        // Tab, once round the window.
        if (!QApplication::focusWidget())
            QTest::keyClick(p.window, Qt::Key_Tab);
        QWidget* first = QApplication::focusWidget();
        QVERIFY(first);
        QStringList stops{first->objectName()};
        while (QApplication::focusWidget() != status && stops.size() < 100) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == first)
                break;
            stops << QApplication::focusWidget()->objectName();
        }
        QVERIFY2(QApplication::focusWidget() == status,
                 qPrintable(QStringLiteral("Tab stops at %1 but never at Workstation1")
                                .arg(stops.join(QStringLiteral(", ")))));

        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(status);
        QVERIFY(face->state().focused);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Workstation link: reconnecting"));
        QCOMPARE(face->text(QAccessible::Description), p.link.detailsText());
        QVERIFY2(face->text(QAccessible::Description).size() > face->text(QAccessible::Name).size(),
                 qPrintable(face->text(QAccessible::Description)));

        // And on, out of it: the status holds no Tab of its own.
        QTest::keyClick(status, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != status);
    }
};

REGISTER_TEST(LinkStatusByKeyboardTest)
#include "tst_link_status_by_keyboard.moc"
