// The other program of the session file tests: claims a session file, says
// which ("held PATH", or "not kept: WHY"), and holds it until it is killed or
// its standard input closes (the test ended).
#include "workstation/link/session_file.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: session_file_holder CONFIG PROGRAM HOST PORT\n");
        return 2;
    }
    const workstation::SessionFile file(args[1], args[2], args[3], args[4].toUShort());
    if (file.kept())
        std::printf("held %s\n", qPrintable(file.path()));
    else
        std::printf("not kept: %s\n", qPrintable(file.problem()));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
