#include "testsupport/test_registry.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

// The icon each program's main gives its windows: the theme's icon of that
// name where one is installed, else the SVG built into the program. Drawn at
// the sizes a title bar and a task switcher ask for, it is a real picture: a
// missing resource or SVG plugin gives an empty one.
class TestAppIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void drawsAtEverySize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        const QStringList names = {QStringLiteral("velquor"), QStringLiteral("dastrin"),
                                   QStringLiteral("pomeral"), QStringLiteral("paper-workstation")};
        for (const QString& name : names) {
            for (const int size : {16, 32, 256})
                QTest::newRow(qPrintable(name + u' ' + QString::number(size))) << name << size;
        }
    }

    void drawsAtEverySize() {
        QFETCH(QString, name);
        QFETCH(int, size);
        const QString resource = QStringLiteral(":/icons/%1.svg").arg(name);
        QVERIFY2(QFile::exists(resource), qPrintable(resource));
        const QIcon icon = QIcon::fromTheme(name, QIcon(resource));
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(size, size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // Opaque in the middle, clear in the rounded-off corner.
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
};

REGISTER_TEST(TestAppIcons)
#include "tst_app_icons.moc"
