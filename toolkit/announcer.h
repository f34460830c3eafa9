#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace toolkit {

// Tells a screen reader news of the window's own orders as it comes (a fill,
// a rejection, an order the window would not send), wherever the focus is,
// and beeps with it when the user has turned that on.
//
// Qt 6.4 has no announcement of its own, and its AT-SPI bridge forwards
// neither QAccessible::Alert nor any event of a text that changes away from
// the focus. It does forward an object showing (object:state-changed:showing)
// and a name changing (object:property-change:accessible-name), and screen
// readers speak a notification that shows, whatever has the focus. So the
// announcer is a child of the window with no size of its own whose accessible
// role is a notification and whose name is the latest news; each
// announcement tells its name changing and it showing.
//
// The news is told once the running handler has returned, like the log's
// lines: the link sends what a handler asked for when the handler returns,
// and must not wait for a screen reader.
class Announcer final : public QWidget {
    Q_OBJECT

public:
    // Turns the beep on: "1", "on", "yes" or "true". Off when unset.
    static constexpr const char* kBeepVariable = "TRADING_TOOLS_ORDER_BEEP";

    // Made in `window` and named "Announcer"; the beep is read from the
    // environment now.
    explicit Announcer(QWidget* window);

    // Tells `text` (its lines joined into one) once the running handler has returned.
    void announce(const QString& text);

    // The latest news told: the accessible name.
    const QString& text() const { return m_text; }

    bool beepOn() const { return m_beepOn; }
    // How the beep sounds: QApplication::beep unless the window has its own.
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }

    // Whether the environment turns the beep on.
    static bool beepWanted();

private:
    void tell(const QString& text);

    QString m_text;
    bool m_beepOn = false;
    std::function<void()> m_beep;
};

} // namespace toolkit
