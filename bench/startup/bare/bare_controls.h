#pragma once

// Placing plain Qt controls at the geometry the project's windows give theirs.

#include <QWidget>

namespace bare {

template <typename Control, typename... Args>
Control* place(QWidget* parent, int x, int y, int width, int height, Args&&... args) {
    auto* control = new Control(std::forward<Args>(args)..., parent);
    control->setGeometry(x, y, width, height);
    return control;
}

} // namespace bare
