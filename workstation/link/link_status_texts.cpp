/*
 * Holds the word, sentence and level of each state in one constant table and finds a row by using
 * the enum value as its index. This works only while the rows stand in the order of LinkShown,
 * which is checked at compile time. Sentences are returned with %1 and %2 still in them, for the
 * caller to fill.
 */
#include "workstation/link/link_status_texts.h"

#include <array>

namespace workstation {

namespace {

using enum LinkShown;
using enum LinkLevel;

// In the order of LinkShown.
constexpr std::array<LinkShownRow, 16> kRows{{
    {NotConnected, "not connected", "not connected", Bad},
    {NoAddress, "no address", "not connected", Bad},
    {Connecting, "connecting", "connecting", Waiting},
    {Reconnecting, "reconnecting", "reconnecting", Waiting},
    {Paused, "reconnecting", "reconnecting in %1", Waiting},
    {NotAuthorised, "not authorised", "reconnecting in %1", Bad},
    {CatchingUp, "catching up", "catching up", Waiting},
    {Connected, "connected", "connected", Good},
    {QuotesStale, "quotes stale", "connected", Waiting},
    {Stalled, "stalled", "stalled: %1; %2", Bad},
    {TakenOver, "taken over",
     "taken over: another program took this link's session over; not reconnecting", Bad},
    {OrderRefused, "order refused", "", Bad},
    {VenueUnknown, "", "venue not known", Good},
    {VenuePaper, "paper", "paper: orders go to the paper market, not to a real counterparty", Good},
    {VenueLive, "LIVE", "LIVE: orders go to %1, a real counterparty", Live},
    {VenueDown, "venue down",
     "venue down: %1 is not taking orders; the workstation refuses them until it is back", Bad},
}};

// Compares each row's state with its position, so swapped rows stop the build. A state appended to
// LinkShown needs a row and a larger array size as well, because the loop walks the rows, not the
// enum.
constexpr bool inOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].shown) != i)
            return false;
    }
    return true;
}
static_assert(inOrder(), "the rows follow LinkShown");

} // namespace

const LinkShownRow& shownRow(LinkShown shown) {
    // There is no range check: the last state, VenueDown, is 15, the last of the 16 rows.
    return kRows[static_cast<std::size_t>(shown)];
}

QString shownWord(LinkShown shown) {
    return QString::fromLatin1(shownRow(shown).word);
}

QString shownSentence(LinkShown shown) {
    return QString::fromLatin1(shownRow(shown).sentence);
}

quint32 levelColour(LinkLevel level) {
    switch (level) {
    case Good:
        return 0x2e7d32; // green
    case Waiting:
        return 0xe09a00; // amber
    case Bad:
        return 0xc62828; // red
    case Live:
        return 0x6a1b9a; // purple: unlike any other, real money
    }
    // Reached only by a value outside the four levels.
    return 0x808080;
}

} // namespace workstation
