#pragma once

#include <QDate>
#include <QString>
#include <functional>

namespace calendar {

// Which quarterly ES/NQ contract is in force, when it rolls and how many days
// remain. A quarterly month rolls on its second Thursday; from that day on the
// next quarterly contract is traded, and on the day itself the user is told.
//
// "Today" comes from an injected clock so that any date can be tested. The
// roll-day notice goes to an injected sink; a window that shows none passes none.
class ContractCalendar {
public:
    using Clock = std::function<QDate()>;
    using Notice = std::function<void(const QString& text)>;

    explicit ContractCalendar(Clock today, Notice notice = {});

    // The contract month in force ("200209"); refreshes the quarter and roll
    // date. On the roll date it also shows the roll-day notice, which never
    // blocks: the caller goes on at once, so an order waits for nobody.
    QString currentContractMonth();

    // The second Thursday of the month that `firstOfMonth` begins.
    static QDate rollDateFrom(QDate firstOfMonth);

    // The roll date of the contract in force, in the system's short date
    // format, and the whole days from today to it. Both read the state left by
    // the last currentContractMonth() and do not refresh it.
    QString rollDateText() const;
    int daysToRoll() const;

    qint16 currentQuarter() const { return m_currentQuarter; }
    QDate rollDate() const { return m_rollDate; }

    static QString rollNoticeText();

private:
    QString pickContractMonth(QDate today);
    QDate rollDateInForce(QDate today) const;

    Clock m_today;
    Notice m_notice;
    qint16 m_currentQuarter = 0;
    QDate m_rollDate;
};

} // namespace calendar
