// Writes the replay sample the repository ships on standard output:
//   build/bin/make-replay-sample > paper/replay/sample-es.csv

#include "paper/testing/process/replay_sample.h"

#include <cstdio>

int main() {
    const QByteArray text = paper::testing::replaySampleText();
    return std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout) ==
                   static_cast<size_t>(text.size())
               ? 0
               : 1;
}
