#pragma once

// An account file of `fills` fills over the last 100 days (round trips of
// one ES or NQ contract, two sessions) and a handful of resting limits, made
// through the account's own writer in one write, as a year of trading leaves
// it on disk.

#include <QString>

namespace bench::startup {

// Empty on success, else what failed.
QString makeFillsAccount(const QString& path, int fills);

} // namespace bench::startup
