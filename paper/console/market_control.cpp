/*
 * A small panel that turns button presses into calls on the market server and reports each outcome
 * in a read-out. Pause is a two-state button whose toggled signal drives the server; the step
 * button takes a single step; Move applies the spin box's ticks to the instrument last given to
 * setInstrument. The panel keeps no market state beyond that choice, and its messages go through
 * say.
 */
#include "paper/console/market_control.h"

#include "paper/console/read_out.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace paper::console {

MarketControl::MarketControl(PaperServer& server, QWidget* parent)
    : QGroupBox(QStringLiteral("Market control"), parent)
    , m_server(server)
    , m_pause(new QPushButton(QStringLiteral("&Pause"), this))
    , m_step(new QPushButton(QStringLiteral("One s&tep"), this))
    , m_ticks(new QSpinBox(this))
    , m_move(new QPushButton(QStringLiteral("&Move"), this))
    , m_selected(new QLabel(this))
    , m_status(new ReadOut(QStringLiteral("controlStatus"),
                           QStringLiteral("What the market control did"), 2, this)) {
    setObjectName(QStringLiteral("marketControl"));
    setAccessibleName(QStringLiteral("Market control"));
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_pause->setAccessibleDescription(QStringLiteral("Pause the market"));
    m_pause->setCheckable(true);
    m_pause->setChecked(server.isPaused());
    m_step->setObjectName(QStringLiteral("stepButton"));
    m_step->setAccessibleDescription(QStringLiteral("One market step"));
    m_ticks->setObjectName(QStringLiteral("moveTicks"));
    m_ticks->setAccessibleName(QStringLiteral("Move by"));
    m_ticks->setAccessibleDescription(QStringLiteral("Ticks to move, below 0 down"));
    // The sign carries the direction, so one box serves both ways: -5 asks for five ticks down,
    // and the limits are -1000 and 1000.
    m_ticks->setRange(-kMaxTicks, kMaxTicks);
    m_ticks->setValue(1);
    m_ticks->setSuffix(QStringLiteral(" tick(s)"));
    m_move->setObjectName(QStringLiteral("moveButton"));
    m_move->setAccessibleDescription(QStringLiteral("Move the selected instrument"));
    m_selected->setObjectName(QStringLiteral("moveInstrument"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_pause, 0, 0);
    grid->addWidget(m_step, 0, 1);
    auto* byLabel = new QLabel(QStringLiteral("Move &by"), this);
    byLabel->setBuddy(m_ticks);
    grid->addWidget(byLabel, 1, 0);
    grid->addWidget(m_ticks, 1, 1);
    grid->addWidget(m_selected, 2, 0);
    grid->addWidget(m_move, 2, 1);
    grid->addWidget(m_status, 3, 0, 1, 2);
    // Row 4 is empty and takes the spare height, which keeps the controls together at the top.
    grid->setRowStretch(4, 1);
    // Starts with no instrument: this sets the label and disables Move, so both are decided in one
    // place.
    setInstrument(QString(), QString(), QString());

    connect(m_pause, &QPushButton::toggled, this, &MarketControl::togglePause);
    connect(m_step, &QPushButton::clicked, this, &MarketControl::stepOnce);
    connect(m_move, &QPushButton::clicked, this, &MarketControl::move);
}

void MarketControl::setInstrument(const QString& symbol, const QString& secType,
                                  const QString& shownAs) {
    // Symbol and type tell the server which instrument to move; shownAs serves only the texts.
    // They stay until the next call, so a move goes to whatever was set last.
    m_symbol = symbol;
    m_secType = secType;
    m_shownAs = shownAs;
    m_selected->setText(symbol.isEmpty() ? QStringLiteral("No instrument selected") : shownAs);
    m_move->setEnabled(!symbol.isEmpty());
}

void MarketControl::togglePause(bool paused) {
    m_server.setPaused(paused);
    // The caption names what the next press does, not the state the market is in.
    m_pause->setText(paused ? QStringLiteral("Res&ume") : QStringLiteral("&Pause"));
    m_pause->setAccessibleDescription(paused ? QStringLiteral("Resume the market")
                                             : QStringLiteral("Pause the market"));
    say(paused ? QStringLiteral("Market paused: it moves only by a step or a move")
               : QStringLiteral("Market running"));
}

void MarketControl::stepOnce() {
    m_server.step();
    say(QStringLiteral("One step taken"));
}

void MarketControl::move() {
    // Move is disabled without a symbol; the test here keeps an empty one from the server in any
    // case.
    if (m_symbol.isEmpty())
        return;
    const int ticks = m_ticks->value();
    if (ticks == 0) {
        say(QStringLiteral("A move of 0 ticks does nothing"));
        return;
    }
    const int steps = m_server.moveInstrument(m_symbol, m_secType, ticks);
    // The server's count, not the number asked for, goes into the message: 3 returned for a
    // request of -3 reads "moved down in 3 one-tick step(s)". A count of 0 means nothing moved.
    if (steps == 0) {
        say(QStringLiteral("%1 is not moving: no program watches or trades it").arg(m_shownAs));
        return;
    }
    say(QStringLiteral("%1 moved %2 in %3 one-tick step(s)")
            .arg(m_shownAs)
            .arg(ticks > 0 ? QStringLiteral("up") : QStringLiteral("down"))
            .arg(steps));
}

void MarketControl::say(const QString& text) {
    m_status->setText(text);
}

} // namespace paper::console
