// Pomeral's window in plain Qt: the same kinds and count of controls at the
// same places, nothing behind them.

#include "bare_controls.h"
#include "first_paint.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using bare::place;

// Places each control at fixed coordinates as a child of the window, with no layout, so resizing
// the window moves nothing. The controls must exist before show(): a child created after its
// parent is shown stays hidden until shown itself.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bare::markFirstPaintWhenAsked();
    QWidget window;
    // The start-up bench compares this name with the one in the first-paint line; with any other
    // name it counts the start as failed and drops the pair.
    window.setObjectName(QStringLiteral("Form1")); // as the window it stands for
    window.setWindowTitle(QStringLiteral("bare Pomeral"));
    window.resize(557, 221);
    place<QLabel>(&window, 32, 8, 65, 17, QStringLiteral("Preset Stop"));
    place<QLineEdit>(&window, 112, 8, 41, 19, QStringLiteral("2"));
    place<QLabel>(&window, 216, 8, 73, 17, QStringLiteral("Preset Target"));
    place<QLineEdit>(&window, 296, 8, 49, 19, QStringLiteral("1.5"));
    place<QLabel>(&window, 392, 8, 145, 25, QStringLiteral("connecting"));
    place<QLabel>(&window, 32, 40, 121, 17, QStringLiteral("LONG ENTRY"));
    place<QLineEdit>(&window, 32, 64, 129, 25, QStringLiteral("0"));
    place<QLabel>(&window, 216, 40, 121, 17, QStringLiteral("SHORT ENTRY"));
    place<QLineEdit>(&window, 216, 64, 129, 25, QStringLiteral("0"));
    place<QLabel>(&window, 360, 40, 184, 49,
                  QStringLiteral("Contract in force: ES 202703\nRolls on 11"));
    place<QPushButton>(&window, 32, 96, 121, 41, QStringLiteral("Send LONG Exit Order"));
    place<QPushButton>(&window, 216, 96, 129, 41, QStringLiteral("Send SHORT Exit Order"));
    place<QPushButton>(&window, 400, 96, 129, 33, QStringLiteral("Reset Entries"));
    auto* log = place<QPlainTextEdit>(&window, 24, 152, 505, 57);
    log->setReadOnly(true);
    // With the policy set to always on, the scroll bar is painted even though the log is empty.
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Covers no area, so it adds a child to the window but nothing to paint.
    place<QWidget>(&window, 0, 0, 0, 0);
    window.show();
    return QApplication::exec();
}
