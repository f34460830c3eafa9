#pragma once

// Market control: pause and resume the market's steps, take one step, and
// move the instrument selected in the Market table by N ticks, taken as N
// one-tick steps in a row so every stop, limit and group rule on the way
// fires as it would in a running market.

#include "paper/market/paper_server.h"

#include <QGroupBox>

class QLabel;
class QPushButton;
class QSpinBox;

namespace paper::console {

class ReadOut;

class MarketControl : public QGroupBox {
    Q_OBJECT

public:
    static constexpr int kMaxTicks = 1000;

    explicit MarketControl(PaperServer& server, QWidget* parent = nullptr);

    // The instrument a move applies to; an empty symbol for none.
    void setInstrument(const QString& symbol, const QString& secType, const QString& shownAs);

private:
    void togglePause(bool paused);
    void stepOnce();
    void move();
    void say(const QString& text);

    PaperServer& m_server;
    QString m_symbol;
    QString m_secType;
    QString m_shownAs;
    QPushButton* m_pause;
    QPushButton* m_step;
    QSpinBox* m_ticks;
    QPushButton* m_move;
    QLabel* m_selected;
    ReadOut* m_status;
};

} // namespace paper::console
