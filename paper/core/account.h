#pragma once

// The paper account: everything the paper workstation must still know after a
// restart, in one SQLite file (through Qt SQL): sessions, orders with their
// status and group, fills, and the market's last prices.
//
// It is a journal written ahead of the wire: an order is recorded before its
// "Submitted" goes out, a fill before "Filled", a cancel before "Cancelled",
// a rejection before "Rejected". Each record call is one transaction, durable
// once it returns true: the file is in write-ahead-log mode, so a process
// killed at any moment (SIGKILL included) loses nothing a call had returned
// for; Sync::Full also syncs each commit to the disk, against a power cut.
// A call that returns false wrote nothing (errorString() says why), and the
// caller must not report what it would have recorded.
//
// The file is held exclusively while open: a second paper workstation on the
// same file is refused instead of mixing two markets into one account. A file
// that is not an account, or a damaged one, is refused at open and left
// exactly as it was (see account_file.h); so is one that lost writes it had
// recorded (its log missing, cut short or damaged: see account_journal.h),
// unless Options::recover says to go on from what its files hold.
//
// The account's files are the user's alone (0600, a folder made for it
// 0700). The log is copied into the main file at open, at least once every
// Options::checkpointMs while writes come, and at close, so that the main
// file alone is never far behind.
//
// Sessions are named here by their key (paper/core/session_key.h: the SHA-256 of
// the session's name, which the market hands in), never by the name that
// resumes them; a protocol 1 session by "p1:RUN:CLIENT". Messages show a
// session's fingerprint only.
//
// Not thread-safe: one thread (the server's) uses it.

#include "paper/core/account_file.h"
#include "paper/core/account_records.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace paper {

namespace account_journal {
class Keeper;
}

class Account {
public:
    enum class Sync {
        Normal, // durable against the process dying (SQLite synchronous=NORMAL)
        Full,   // durable against the machine stopping too (synchronous=FULL)
    };
    struct Options {
        Sync sync = Sync::Normal;
        // The longest a commit waits to be copied into the main file (the
        // first write after it is due checkpoints); 0: after every commit.
        int checkpointMs = 60000;
        // Takes up an account that lost writes (an Incomplete refusal) as its
        // files hold it, after keeping a copy of them beside it.
        bool recover = false;
    };
    // What open() did with Options::recover.
    struct Recovery {
        QString keptAs;            // the copy of the files as they were
        qint64 missingWrites = -1; // the writes lost, when known
    };

    Account();
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Opens FILE, making a new account there when there is none (and the
    // folder it is in). False with errorString() when refused or failed.
    bool open(const QString& path) { return open(path, Options()); }
    bool open(const QString& path, Options options);
    // An account in memory only, gone at close: for a market that keeps
    // nothing across runs. No file, no lock, no last-write record.
    bool openInMemory();
    void close();
    bool isOpen() const;
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    // Why open() refused the file (None when it did not, or failed otherwise).
    account_file::Refusal refusal() const { return m_refusal; }
    // Set when open() took up an account that had lost writes.
    std::optional<Recovery> recovery() const { return m_recovery; }
    // Copies the log into the main file now. False with errorString() on failure.
    bool checkpoint();
    // The Qt SQL connection the account holds while open (empty while
    // closed), for readers of its history on this thread: the file is held
    // exclusively, so no other connection can read it.
    QString connectionName() const { return m_connection; }

    // ---- Write-ahead records: durable when they return true ----

    // Several records as one write, all of them or none: each record call
    // inside `records` joins it instead of committing on its own. False
    // (writing nothing) when a record inside failed or `records` said so.
    bool recordAll(const QString& what, const std::function<bool()>& records);

    // A session seen (connected, or connected still): adds it, or updates
    // its client name and last connection time; it is not forgotten from
    // then on. With afreshMark, the session starts afresh there: its
    // catch-ups leave out the orders stamped before that mark.
    bool recordSession(const QString& session, const QString& client, qint64 atMs,
                       std::optional<qint64> afreshMark = std::nullopt);
    // The group the session's next orders belong to (none: no group), in
    // the program run `run` ("" for a control without runs).
    bool recordGroup(const QString& session, std::optional<qint32> group,
                     const QString& run = QString());
    // An accepted order, before "Submitted" goes out: recorded as working with
    // nothing filled; its id counts as used. Needs a known session, an id the
    // session has no order under, and the instrument's ticks per point.
    bool recordOrder(const OrderRecord& order);
    // A refused order, before "Rejected" goes out, kept for the catch-up; its
    // id counts as used. An id the session already has an order under is left
    // as it is: refusing a duplicate id changes nothing of the first order.
    bool recordReject(const OrderRecord& order);
    // A working order filled whole at priceTicks, before "Filled" goes out.
    // False for an order that is not working (never fills twice).
    bool recordFill(const QString& session, qint32 orderId, qint64 priceTicks, qint64 atMs);
    // A fill as FillWrite says, before it is reported: "Filled" when it is
    // the whole order, else "Cancelled" with the part filled; with the
    // orders it places. False, writing nothing, for an order that is not
    // working or has filled already, or a quantity below 1.
    bool recordFill(const FillWrite& fill);
    // A part of a working order filled (at another venue, whose fills come
    // in parts), before it is reported: the order's filled grows by
    // part.quantity, with averageTicks the average of all of it so far; the
    // part is kept as a fill and moves the position. "Filled" once all of
    // it has, else it works on. part.placed is not written: join a
    // recordOrder for each in recordAll.
    bool recordPartFill(const FillWrite& part, qint64 averageTicks);
    // A working order cancelled, before "Cancelled" goes out, with why and
    // the change counter stamped on it. False for an order that is not
    // working.
    bool recordCancel(const QString& session, qint32 orderId, qint64 atMs,
                      const QString& reason = QString(), qint64 change = 0);
    // A working order its venue refused after taking it, before "Rejected"
    // goes out. False for an order that is not working.
    bool recordVenueRejection(const QString& session, qint32 orderId, qint64 atMs,
                              const QString& reason, qint64 change);
    // The market's last quotes, replacing those of the same instruments.
    bool saveLastPrices(const std::vector<LastPrice>& prices);
    // Forgets the sessions last connected before cutoffMs that have no
    // working order: each comes back as a new session, its orders kept as
    // history and its ids still used. The sessions just forgotten, or
    // nothing on failure.
    std::optional<std::vector<SessionRecord>> forgetSessions(qint64 cutoffMs);
    struct Dropped {
        qint64 orders = 0;
        qint64 fills = 0;
    };
    // Drops the history from before beforeMs: finished orders last changed
    // then, and fills made then. Positions, working orders and the ids the
    // sessions used stay as they are. Nothing on failure.
    std::optional<Dropped> dropHistory(qint64 beforeMs);

    // ---- Loading ----

    std::vector<SessionRecord> sessions() const; // by session id
    std::optional<SessionRecord> session(const QString& session) const;
    // The sessions with a working order, by session id.
    std::vector<SessionRecord> workingSessions() const;
    // Whether the session has used the id: an order's, or one its exits
    // name. Nothing when the account could not be read.
    std::optional<bool> isUsedId(const QString& session, qint32 orderId) const;
    std::vector<OrderRecord> orders() const;                       // by session, then id
    std::vector<OrderRecord> orders(const QString& session) const; // by id: the catch-up
    std::vector<OrderRecord> workingOrders() const;                // in the order submitted
    // A session's orders stamped after `since` (the change counter), by id.
    std::vector<OrderRecord> ordersChangedSince(const QString& session, qint64 since) const;
    std::vector<FillRecord> fills() const;     // in the order filled
    std::vector<LastPrice> lastPrices() const; // by symbol, secType
    // Every position a fill has made, flat ones too, by symbol, secType, month.
    std::vector<PositionRecord> positions() const;
    struct Totals {
        qint64 sessions = 0;
        qint64 orders = 0;
        qint64 fills = 0;
    };
    // Counts every row: it reads the whole history.
    Totals totals() const;

    // ---- The catch-up, a page at a time ----

    // A session's catch-up as the cursor's cover says, its size counted
    // (Every: in the session's own orders; else in what it covers).
    CatchUpCursor startCatchUp(const QString& session, CatchUpCursor::Cover cover, qint64 since,
                               qint64 historyMark) const;
    // The next statuses of the catch-up, up to max, in order-id order; the
    // cursor is done after the last. Each is read as it stands now. Empty
    // and done on failure (errorString() says why).
    std::vector<OrderStatusRecord> catchUpPage(CatchUpCursor& cursor, int max) const;
    // The change counter: the highest stamp any order has had, forgotten
    // ones included (0 for none). It never goes back.
    qint64 changeMark() const;

private:
    struct Statements;

    bool fail(const QString& what, const QString& why);
    template <typename Body> bool write(const QString& what, Body&& body);
    // quantity: the part that filled; none: all the order has filled.
    QString updatePosition(const QString& session, qint32 orderId, qint64 priceTicks,
                           qint64 feeMicros, std::optional<qint32> quantity = std::nullopt);
    QString raiseChanges(qint64 change);
    void committed();
    std::vector<OrderRecord> loadOrders(const QString& where, const QString& orderBy,
                                        const QString& session) const;

    QString m_path;
    QString m_connection;
    mutable QString m_error;
    account_file::Refusal m_refusal = account_file::Refusal::None;
    std::unique_ptr<Statements> m_sql;

    std::unique_ptr<account_journal::Keeper> m_journal;
    std::optional<Recovery> m_recovery;
    int m_checkpointMs = 0;
    QElapsedTimer m_sinceCheckpoint;
    bool m_closeCleanly = false; // set once open() has marked the account open
    bool m_inAll = false;        // inside recordAll: records join its write
};

} // namespace paper
