// Velquor's window in plain Qt: the same kinds and count of controls at the
// same places, nothing behind them.

#include "bare_controls.h"
#include "first_paint.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

using bare::place;

// Children are placed at fixed coordinates and all made before show(), which shows them together
// with the window. No signal is connected, so the controls take input but trigger nothing.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bare::markFirstPaintWhenAsked();
    QWidget window;
    window.setObjectName(QStringLiteral("Form1")); // as the window it stands for
    window.setWindowTitle(QStringLiteral("bare Velquor"));
    window.resize(527, 346);
    // Radio buttons with the same parent exclude each other without a button group. Neither is
    // checked at the start.
    place<QRadioButton>(&window, 32, 32, 81, 17, QStringLiteral("ES"));
    place<QRadioButton>(&window, 128, 32, 81, 17, QStringLiteral("NQ"));
    place<QLabel>(&window, 240, 32, 129, 17, QStringLiteral("Current Contract Month"));
    place<QLabel>(&window, 392, 32, 73, 17, QStringLiteral("202703"));
    place<QPushButton>(&window, 16, 80, 105, 49, QStringLiteral("Buy At MARKET"));
    place<QPushButton>(&window, 136, 80, 105, 49, QStringLiteral("Short At MARKET"));
    place<QLabel>(&window, 280, 80, 65, 17, QStringLiteral("Preset Stop"));
    place<QLabel>(&window, 280, 104, 73, 17, QStringLiteral("Preset Target"));
    // The two tops are those of the Preset Stop and Preset Target labels, so each box sits beside
    // its label. The first item added becomes current, so both boxes show 1 when painted.
    for (const int top : {80, 104}) {
        auto* combo = place<QComboBox>(&window, 360, top, 81, 21);
        combo->setEditable(true);
        for (int i = 1; i <= 20; ++i)
            combo->addItem(QString::number(i));
    }
    place<QLabel>(&window, 456, 72, 65, 17, QStringLiteral("Last Fill"));
    place<QLineEdit>(&window, 456, 96, 65, 25, QStringLiteral("0"));
    auto* log = place<QPlainTextEdit>(&window, 8, 144, 505, 57);
    log->setReadOnly(true);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read-only stops typing by the user, not changes from code, so the text can still be set
    // here.
    log->setPlainText(QStringLiteral("Place your entry price..."));
    place<QPushButton>(&window, 8, 224, 97, 33, QStringLiteral("Request Mkt Data"));
    place<QPushButton>(&window, 128, 224, 89, 33, QStringLiteral("Cancel Mkt Data"));
    place<QLabel>(&window, 240, 208, 41, 17, QStringLiteral("Bid"));
    place<QLabel>(&window, 312, 208, 41, 17, QStringLiteral("Ask"));
    place<QLabel>(&window, 384, 208, 41, 17, QStringLiteral("Last"));
    // The lefts repeat those of the Bid, Ask and Last labels above. Fields 65 wide at steps of 72
    // leave a gap of 7.
    for (const int left : {240, 312, 384})
        place<QLineEdit>(&window, left, 232, 65, 25, QStringLiteral("0"));
    place<QLabel>(&window, 8, 280, 313, 17,
                  QStringLiteral("Cancel live unfilled orders in the works"));
    place<QPushButton>(&window, 336, 272, 97, 33, QStringLiteral("RESET"));
    place<QLabel>(&window, 440, 280, 81, 17, QStringLiteral("Mkt Data"));
    place<QLabel>(&window, 8, 312, 137, 25, QStringLiteral("connecting"));
    place<QWidget>(&window, 0, 0, 0, 0);
    window.show();
    return QApplication::exec();
}
