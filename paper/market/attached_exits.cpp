/*
 * Vets the target and stop an entry carries and turns their price offsets into signed whole ticks
 * for the plan. The first failed check ends the work with its reason and an empty plan. Ids are
 * checked for both legs before either offset, so an id problem is the one reported when both are
 * wrong. Nothing is stored here: used is only asked, and marking the ids as taken is left to the
 * caller.
 */
#include "paper/market/attached_exits.h"

#include "paper/core/contract_catalog.h"
#include "toolkit/numbers/shortest_float.h"

namespace protocol = workstation::protocol;

namespace paper {

ExitCheck checkExits(const protocol::AttachedExits& exits, qint32 entryId, bool buyEntry,
                     bool closing, qint64 ticksPerPoint, const std::function<bool(qint32)>& used) {
    const auto refuse = [](const QString& why) { return ExitCheck{why, {}}; };
    if (closing)
        return refuse(QStringLiteral("a closing order cannot carry exits: it opens no position "
                                     "for them to protect"));
    // The names are more than message text: the second loop compares them with "target" to choose
    // the sign and the plan's field.
    const std::pair<QString, protocol::ExitLeg> legs[] = {{QStringLiteral("target"), exits.target},
                                                          {QStringLiteral("stop"), exits.stop}};
    for (const auto& [name, leg] : legs) {
        if (leg.orderId < 1)
            return refuse(
                QStringLiteral("the %1's order id %2 is below 1").arg(name).arg(leg.orderId));
        if (leg.orderId == entryId)
            return refuse(QStringLiteral("the %1's order id %2 is the entry's own")
                              .arg(name)
                              .arg(leg.orderId));
        if (used(leg.orderId))
            return refuse(QStringLiteral("the %1's order id %2 is already used in this session")
                              .arg(name)
                              .arg(leg.orderId));
    }
    // The loop cannot catch this, as it looks at one leg at a time.
    if (exits.target.orderId == exits.stop.orderId)
        return refuse(QStringLiteral("the target and the stop have the same order id %1")
                          .arg(exits.target.orderId));

    // Made up for its tick arithmetic alone, hence the blank names and the multiplier of 1.
    const InstrumentTerms ticks{QString(), QString(), QString(), ticksPerPoint, 1.0};
    ExitPlan plan;
    plan.group = exits.group;
    plan.targetId = exits.target.orderId;
    plan.stopId = exits.stop.orderId;
    for (const auto& [name, leg] : legs) {
        const double offset = static_cast<double>(leg.offset);
        if (const QString high =
                priceLimitReason(QStringLiteral("the %1's offset").arg(name), offset);
            !high.isEmpty())
            return refuse(high);
        if (const QString off =
                ticks.offTickReason(QStringLiteral("the %1's offset").arg(name), offset);
            !off.isEmpty())
            return refuse(off);
        // A target above the fill for a long entry, a stop below; the other
        // way round for a short one.
        const bool above = (name == QLatin1String("target")) == buyEntry;
        // For a BUY entry at 4 ticks per point, a target of 2.5 becomes 10 ticks and a stop of
        // -1.25 becomes -5. Written as a negated comparison, the test refuses 0 and NaN too.
        if (above ? !(offset > 0) : !(offset < 0))
            return refuse(QStringLiteral("the %1's offset %2 must be %3 0 for a %4 entry")
                              .arg(name, toolkit::shortestFloatText(leg.offset),
                                   above ? QStringLiteral("above") : QStringLiteral("below"),
                                   buyEntry ? QStringLiteral("BUY") : QStringLiteral("SELL")));
        (name == QLatin1String("target") ? plan.targetOffsetTicks : plan.stopOffsetTicks) =
            ticks.toTicks(offset);
    }
    return ExitCheck{QString(), plan};
}

} // namespace paper
