#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "toolkit/twips.h"

namespace toolkit {

// A window's control: made in its parent, named as the window's control list
// names it (so tests and tools find it by name), placed in twips.
template <typename W>
W* makeControl(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    placeInTwips(widget, left, top, width, height);
    return widget;
}

inline QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, int left,
                         int top, int width, int height) {
    auto* label = makeControl<QLabel>(parent, name, left, top, width, height);
    label->setText(caption);
    return label;
}

inline QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, int left,
                               int top, int width, int height) {
    auto* button = makeControl<QPushButton>(parent, name, left, top, width, height);
    button->setText(caption);
    return button;
}

// The workstation control's place on a window: the link's status widget, or a
// blank label where there is none (tests with a recording control).
inline QWidget* placeWorkstation1(QWidget* parent, QWidget* view, int left, int top, int width,
                                  int height) {
    QWidget* workstation1 = view ? view : new QLabel;
    workstation1->setParent(parent);
    workstation1->setObjectName(QStringLiteral("Workstation1"));
    placeInTwips(workstation1, left, top, width, height);
    return workstation1;
}

} // namespace toolkit
