/*
 * Tells assistive technology a window's news through a zero-sized child widget, with an optional
 * beep. announce queues the text; tell stores it and then raises the events through
 * tellAccessibility. A reader that follows them up asks for the name, which AnnouncerInterface
 * takes from the announcer's text.
 */
#include "announcer.h"

#include "accessibility_events.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>

namespace toolkit {

namespace {

// The announcer as assistive technology reads it: a notification named by its news.
class AnnouncerInterface final : public QAccessibleWidget {
public:
    explicit AnnouncerInterface(Announcer* announcer)
        : QAccessibleWidget(announcer, QAccessible::Notification) {}

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Name)
            return static_cast<const Announcer*>(widget())->text();
        return QAccessibleWidget::text(which);
    }
};

QAccessibleInterface* announcerInterface(const QString& className, QObject* object) {
    if (className == QLatin1String(Announcer::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new AnnouncerInterface(static_cast<Announcer*>(object));
    // Null leaves every other class to Qt's remaining factories.
    return nullptr;
}

} // namespace

bool Announcer::beepWanted() {
    // An unset variable reads as empty and leaves the beep off; " ON " counts as "on".
    const QString value = qEnvironmentVariable(kBeepVariable).trimmed().toLower();
    return value == QLatin1String("1") || value == QLatin1String("on") ||
           value == QLatin1String("yes") || value == QLatin1String("true");
}

Announcer::Announcer(QWidget* window)
    : QWidget(window)
    , m_beepOn(beepWanted())
    , m_beep(&QApplication::beep) {
    // The static installs the factory once per process, however many announcers are built.
    static const bool installed = [] {
        QAccessible::installFactory(&announcerInterface);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("Announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Nothing to see: what it says is in the window already.
    setGeometry(0, 0, 0, 0);
}

void Announcer::announce(const QString& text) {
    // Queued, so tell runs from the event loop after the caller has returned; Qt drops the call if
    // the announcer is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, said = text.simplified()] { tell(said); }, Qt::QueuedConnection);
}

void Announcer::tell(const QString& text) {
    // Stored before the events, since handling one may read the name at once.
    m_text = text;
    QAccessibleEvent named(this, QAccessible::NameChanged);
    tellAccessibility(named);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    tellAccessibility(shown);
    if (m_beepOn && m_beep)
        m_beep();
}

} // namespace toolkit
