#include "toolkit/program_start/after_first_frame.h"

#include <QEvent>
#include <QTest>
#include <QWidget>

#include "testsupport/test_registry.h"

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

// What a program leaves until its first frame (the window icon) runs once
// that frame has painted, in the order it was asked for, and only once; what
// is asked for after the frame still runs.
class AfterFirstFrameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsAfterTheFirstPaintInOrderAndOnce() {
        QStringList ran;
        toolkit::afterFirstFrame([&] { ran << QStringLiteral("icon"); });
        toolkit::afterFirstFrame([&] { ran << QStringLiteral("mark"); });
        QCoreApplication::processEvents();
        QCOMPARE(ran, QStringList()); // nothing painted yet

        QWidget window;
        PaintCounter counter;
        window.installEventFilter(&counter);
        window.resize(200, 100);
        window.show();
        QTRY_COMPARE(ran, (QStringList{QStringLiteral("icon"), QStringLiteral("mark")}));

        // A later frame, and the turn after it, run nothing again.
        const int painted = counter.paints;
        window.update();
        QTRY_VERIFY(counter.paints > painted);
        QCoreApplication::processEvents();
        QCOMPARE(ran.size(), 2);

        toolkit::afterFirstFrame([&] { ran << QStringLiteral("late"); });
        QTRY_COMPARE(ran.size(), 3);
        QCOMPARE(ran.last(), QStringLiteral("late"));
    }
};

REGISTER_TEST(AfterFirstFrameTest)
#include "tst_after_first_frame.moc"
