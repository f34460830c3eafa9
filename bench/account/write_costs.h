#pragma once

// What writing ahead to the paper account costs per call: recordOrder,
// recordFill and recordCancel on an account already holding 100 and 100,000
// orders, at both sync levels, each beside inserting the same order into a
// bare in-memory map in the same run, with the ratio. The file goes in the
// folder given, which should be on the disk the account will live on: a
// memory file system makes every sync free.

#include <QString>

namespace bench::account {

int measureWriteCosts(const QString& folder);

} // namespace bench::account
