#pragma once

// The paper workstation's options for how its market behaves, as its command
// line takes them: --volatility N, --hours always|futures, --fee SYMBOL=AMOUNT
// (repeatable), --replay FILE and --replay-speed N. Their defaults are the
// market a newcomer expects on any day: one tick a step, always open, free,
// the random walk.

#include "paper/core/contract_catalog.h"
#include "paper/market/market_behaviour.h"
#include "paper/market/tick_replay.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QCommandLineParser;

namespace paper {

struct MarketSetup {
    MarketBehaviour behaviour;
    // Played instead of the random walk when there is one.
    std::shared_ptr<const TickReplay> replay;
    double replaySpeed = 1;
};

class MarketOptions {
public:
    MarketOptions();

    void addTo(QCommandLineParser& parser) const;

    struct Read {
        std::optional<MarketSetup> setup;
        QString error; // for "paper-workstation: <error>"
    };
    // What the parsed command line chose; symbols and a replay file are
    // checked against the catalog.
    Read read(const QCommandLineParser& parser, const ContractCatalog& catalog) const;

    // Blotter lines saying how the market was set up.
    static QStringList describe(const MarketSetup& setup);

private:
    QCommandLineOption m_volatility;
    QCommandLineOption m_hours;
    QCommandLineOption m_fee;
    QCommandLineOption m_replay;
    QCommandLineOption m_replaySpeed;
};

} // namespace paper
