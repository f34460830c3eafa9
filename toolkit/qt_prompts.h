#pragma once

#include "prompts.h"

#include <QPointer>

class QMessageBox;
class QWidget;

namespace toolkit {

// Prompts with Qt's message boxes and beep.
class QtPrompts final : public Prompts {
public:
    explicit QtPrompts(QString programName);

    // The window the boxes belong to (their parent); may be set after construction.
    void setWindow(QWidget* window) { m_window = window; }

    void okBox(const QString& text) override;
    void notice(const QString& text) override;
    void beep() override;

private:
    QString m_programName;
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_notice;
};

} // namespace toolkit
