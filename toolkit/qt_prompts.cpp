/*
 * Shows message boxes captioned with the program's name, either blocking the caller or not, and
 * sounds the beep.
 */
#include "qt_prompts.h"

#include <QApplication>
#include <QMessageBox>

namespace toolkit {

QtPrompts::QtPrompts(QString programName)
    : m_programName(std::move(programName)) {}

void QtPrompts::okBox(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, m_programName, text, QMessageBox::Ok, m_window);
    box.exec();
}

void QtPrompts::notice(const QString& text) {
    // The guarded pointer turns null once the closed box deletes itself; until then a further text
    // is dropped, not queued.
    if (m_notice)
        return;
    auto* box =
        new QMessageBox(QMessageBox::NoIcon, m_programName, text, QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(m_window ? Qt::WindowModal : Qt::ApplicationModal);
    m_notice = box;
    box->open();
}

void QtPrompts::beep() {
    QApplication::beep();
}

} // namespace toolkit
