#pragma once

// The exits an entry may carry (attachedExits): whether they can be taken
// in, and the plan the market keeps to place them when the entry fills.

#include "paper/core/account_records.h"
#include "workstation/protocol/protocol_codec.h"

#include <QString>
#include <functional>

namespace paper {

struct ExitCheck {
    QString problem; // why the entry is refused (error 201); empty when it is not
    ExitPlan plan;   // the exits in the entry's ticks, when there is no problem
};

// Refused: an exit id below 1, the same id twice, the entry's own id, an id
// `used` says the session has used; the exits of a closing entry (it cannot
// open what they would protect); an offset that is not a whole number of
// ticks, or not above 0 for a BUY entry's target and below 0 for its stop
// (the other way round for a SELL entry).
ExitCheck checkExits(const workstation::protocol::AttachedExits& exits, qint32 entryId,
                     bool buyEntry, bool closing, qint64 ticksPerPoint,
                     const std::function<bool(qint32)>& used);

} // namespace paper
