#pragma once

#include <QString>

namespace toolkit {

// What a window asks of the user beyond its own controls. Injected, so window
// tests never block on a dialog.
class Prompts {
public:
    virtual ~Prompts() = default;

    // A modal message box with an OK button, captioned with the program's
    // name; returns once the user has confirmed it.
    virtual void okBox(const QString& text) = 0;

    // The same box, shown window-modal without blocking the caller; while one
    // notice is open, a further notice is not shown again.
    virtual void notice(const QString& text) = 0;

    // The system beep.
    virtual void beep() = 0;
};

} // namespace toolkit
