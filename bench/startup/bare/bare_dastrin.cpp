// Dastrin's window in plain Qt: the same kinds and count of controls at the
// same places (its 40 by 10 grid a QTableWidget with its captions), nothing
// behind them.

#include "bare_controls.h"
#include "first_paint.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

using bare::place;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bare::markFirstPaintWhenAsked();
    QWidget window;
    window.setObjectName(QStringLiteral("Form1")); // as the window it stands for
    window.setWindowTitle(QStringLiteral("bare Dastrin"));
    window.resize(732, 490);
    auto* grid = place<QTableWidget>(&window, 8, 108, 681, 373, 40, 10);
    const char* captions[] = {"Symbol",   "Kind", "Bid Size",  "Bid",      "Ask",
                              "Ask Size", "Last", "Last Size", "Exchange", "Month"};
    for (int c = 0; c < 10; ++c)
        grid->setItem(0, c, new QTableWidgetItem(QString::fromLatin1(captions[c])));
    for (int r = 1; r < 40; ++r)
        for (int c = 0; c < 10; ++c)
            grid->setItem(r, c, new QTableWidgetItem);
    auto* editor = place<QLineEdit>(&window, 548, 64, 77, 29, QStringLiteral("Text1"));
    editor->hide();
    place<QLabel>(&window, 4, 4, 213, 25, QStringLiteral("not connected"));
    place<QPushButton>(&window, 8, 52, 81, 33, QStringLiteral("Connect"));
    auto* kinds = place<QComboBox>(&window, 224, 4, 277, 28);
    kinds->setEditable(true);
    kinds->addItem(QStringLiteral("Stocks, Instinet"));
    kinds->addItem(QStringLiteral("Futures, GLOBEX 202703"));
    kinds->setEditText(QStringLiteral("Select Stocks or Futures"));
    place<QLabel>(&window, 0, 0, 100, 30, QStringLiteral("Instrument kind"))->hide();
    window.show();
    return QApplication::exec();
}
