#pragma once

// Big paper accounts for the scale bench, made through the account's own
// writer in one write: `history` finished orders spread over sessions of
// 10,000 (half filled, a third cancelled, the rest rejected), a session of
// kCatchUpOrders finished orders whose catch-up is timed, and kWorking
// resting limits of one more session, the same at every size.

#include <QString>

namespace bench::account {

constexpr int kCatchUpOrders = 50000;
constexpr int kWorking = 100;
inline const QString kCatchUpSession = QStringLiteral("bench-catchup-session-000001");
inline const QString kWorkingSession = QStringLiteral("bench-working-session-000001");

// Makes the account at path (replacing what is there); with bare, an account
// with nothing in it. Empty on success, else what failed.
QString buildAccount(const QString& path, qint64 history, bool bare);

} // namespace bench::account
