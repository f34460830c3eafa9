#pragma once

// The console's start on an account, as the paper workstation makes it: the
// account opened, the server listening, the console window built with what
// it reads of the account, up to its first paint. Run in a process of its
// own (the bench starts itself with "console-trial FILE"), which prints
// "painted" once and exits.

#include <QString>

namespace bench::account {

int runConsoleTrial(int argc, char** argv, const QString& account);

} // namespace bench::account
