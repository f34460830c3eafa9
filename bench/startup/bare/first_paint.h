#pragma once

// The bare programs' first-paint mark, told as the project's programs tell it
// (TOOLS_FIRST_PAINT_MARK: "first-paint <CLOCK_MONOTONIC ns>" on standard
// error, the event-loop turn after the first paint event), kept here so that
// no bare program uses project code.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace bare {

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

inline void markFirstPaintWhenAsked() {
    if (!qEnvironmentVariableIsEmpty("TOOLS_FIRST_PAINT_MARK"))
        QCoreApplication::instance()->installEventFilter(
            new FirstPaintMark(QCoreApplication::instance()));
}

} // namespace bare
