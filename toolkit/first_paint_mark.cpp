#include "toolkit/first_paint_mark.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace toolkit {

namespace {

// A window paints all its widgets and flushes the frame in one turn of the
// event loop, so the turn after the first paint event comes after the frame.
class FirstPaintMark : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "first-paint %lld\n",
                             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stderr);
                QCoreApplication::instance()->removeEventFilter(this);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

void markFirstPaintWhenAsked() {
    if (qEnvironmentVariableIsEmpty("TOOLS_FIRST_PAINT_MARK") || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(
        new FirstPaintMark(QCoreApplication::instance()));
}

} // namespace toolkit
