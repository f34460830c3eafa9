#pragma once

// The workstations a benchmark starts keep their token files in a folder of
// the benchmark's own, never in the user's runtime folder: one killed there
// would leave its file behind. The benchmark's own clients read the tokens
// from there, as a link does (workstation/protocol/workstation_token.h).

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace bench {

class PrivateRuntime {
public:
    PrivateRuntime() {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder.path()));
        qunsetenv("WORKSTATION_TOKEN_FILE");
    }
    bool valid() const { return m_folder.isValid(); }

private:
    QTemporaryDir m_folder;
};

} // namespace bench
