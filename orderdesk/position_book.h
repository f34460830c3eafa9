#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace orderdesk {

// The account's positions as the workstation reports them (Feature::Positions),
// and the rule a window follows before it sends an exit pair: only for a
// position it can see, of the pair's side, that is not covered already.
//
// The picture: each position event applies at once; each positionEnd closes a
// complete snapshot. The workstation reports a snapshot once per connection,
// after the link restores the request, and reports only positions other than
// 0 in it. So a snapshot ends the picture of whatever it did not report: a
// position that went flat while the link was away must not linger. The
// snapshot starts at beginSnapshot() (the link came back: the window calls it
// on each connection's next-valid-id, which comes before the catch-up and so
// before the snapshot), or else at the last positionEnd.
//
// Exits a window sent are "uncounted" until the workstation's figures include
// them: until a position event for their instrument and month arrives after
// they were sent (its `closing` counts every working closing order), or until
// one is reported gone (rejected, cancelled, inactive: it never will be).
class PositionBook {
public:
    // One instrument and month: the key of a position.
    struct Instrument {
        QString symbol;
        QString secType;
        QString expiry;
        bool operator==(const Instrument&) const = default;
        bool operator<(const Instrument& other) const {
            return std::tie(symbol, secType, expiry) <
                   std::tie(other.symbol, other.secType, other.expiry);
        }
    };
    struct Holding {
        qint32 position = 0; // positive long, negative short, never 0
        double avgCost = 0;
        qint32 closing = 0; // working closing orders on it, of every program
    };
    enum class Side { Long, Short };

    // What a click for an exit pair on one side of one instrument may do.
    struct Verdict {
        enum class Kind {
            Allowed,
            NotKnown,   // no snapshot is complete yet
            NoPosition, // none of that side in that instrument and month
            Covered,    // its exits already number 2 per contract or more
        };
        Kind kind = Kind::NotKnown;
        qint32 position = 0; // Allowed, Covered: the position (signed)
        qint32 covering = 0; // Allowed, Covered: closing plus the uncounted exits
        // NoPosition: the months in which the same symbol and type are held
        // on that side, in order (a roll day's old month).
        QStringList otherMonths;
    };

    // The link came back: the positions it reports until positionEnd are the
    // whole picture.
    void beginSnapshot();
    void takePosition(const Instrument& instrument, qint32 position, double avgCost,
                      qint32 closing);
    void endSnapshot();

    // The window sent these exits (closing orders) for `instrument`.
    void exitsSent(const Instrument& instrument, const QList<qint32>& orderIds);
    // One of the window's orders will not work any more.
    void orderGone(qint32 orderId);

    // From the first positionEnd on.
    bool known() const { return m_known; }
    std::optional<Holding> holding(const Instrument& instrument) const;
    // Exits sent for `instrument` that no position event has counted yet.
    qint32 uncounted(const Instrument& instrument) const;

    // The rule for one click: a pair needs a known position of its side in
    // its month whose closing orders and uncounted exits come to less than
    // 2 x |position| (a target and a stop per contract).
    Verdict check(const Instrument& instrument, Side side) const;

private:
    bool m_known = false;
    std::map<Instrument, Holding> m_picture;
    // Reported since the snapshot began.
    std::set<Instrument> m_reported;
    // Sent and not counted yet: order id -> its instrument.
    std::map<qint32, Instrument> m_uncounted;
};

} // namespace orderdesk
