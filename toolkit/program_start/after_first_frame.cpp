/*
 * Holds callables back until the application has painted once, then runs them from the event loop.
 * An application-wide event filter spots the first paint event and posts a zero timer; that timer
 * removes the filter, marks the frame done and empties the queue. Later callers bypass the queue
 * with a zero timer of their own.
 */
#include "toolkit/program_start/after_first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <vector>

namespace toolkit {

namespace {

class FirstFrame : public QObject {
public:
    using QObject::QObject;
    std::vector<std::function<void()>> work;
    QString windowName; // the window of the first paint
    bool done = false;  // the first frame is on the screen

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            const QObject* window = watched;
            while (window->parent())
                window = window->parent();
            windowName = window->objectName();
            // The filter sees the paint event before its receiver does, so the work is only posted
            // here and runs after painting.
            QTimer::singleShot(0, this, [this] {
                QCoreApplication::instance()->removeEventFilter(this);
                // Set before the loop: a step that calls afterFirstFrame then gets its own timer
                // instead of growing the vector being iterated.
                done = true;
                for (const std::function<void()>& step : work)
                    step();
                work.clear();
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

// Clears itself when the application deletes its child, so a later application gets a new filter.
QPointer<FirstFrame> g_firstFrame;

} // namespace

void afterFirstFrame(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (!g_firstFrame) {
        g_firstFrame = new FirstFrame(app);
        app->installEventFilter(g_firstFrame);
    }
    // Asked for after the first frame: at once, in the next turn.
    if (g_firstFrame->done)
        QTimer::singleShot(0, g_firstFrame, std::move(work));
    else
        g_firstFrame->work.push_back(std::move(work));
}

void markFirstPaintWhenAsked() {
    if (qEnvironmentVariableIsEmpty("TOOLS_FIRST_PAINT_MARK"))
        return;
    afterFirstFrame([] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "first-paint %lld %s\n",
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                     qPrintable(g_firstFrame->windowName));
        std::fflush(stderr);
    });
}

} // namespace toolkit
