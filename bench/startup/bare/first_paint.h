#pragma once

// The bare programs' first-paint mark, told as the project's programs tell it
// (TOOLS_FIRST_PAINT_MARK: "first-paint <CLOCK_MONOTONIC ns> <window>" on standard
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
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            const QObject* window = watched;
            while (window->parent())
                window = window->parent();
            m_windowName = window->objectName();
            QTimer::singleShot(0, this, [this] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "first-paint %lld %s\n",
                             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                             qPrintable(m_windowName));
                std::fflush(stderr);
                QCoreApplication::instance()->removeEventFilter(this);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
    QString m_windowName;
};

inline void markFirstPaintWhenAsked() {
    if (!qEnvironmentVariableIsEmpty("TOOLS_FIRST_PAINT_MARK"))
        QCoreApplication::instance()->installEventFilter(
            new FirstPaintMark(QCoreApplication::instance()));
}

} // namespace bare
