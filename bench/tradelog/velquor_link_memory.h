#pragma once

// The full trade log's memory in Velquor as it runs: its window, its desk and
// its real link to a real paper workstation (another process, on loopback),
// the link's order ledger holding every order of the run. Prints one row of
// the memory table (bench_tradelog.cpp).

namespace bench::tradelog {

// False when the workstation could not be started or reached.
bool measureVelquorWithLink(const char* paperWorkstationPath);

} // namespace bench::tradelog
