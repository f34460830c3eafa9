#include "test_registry.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

namespace {
std::vector<std::pair<const char*, TestFactory>>& registry() {
    static std::vector<std::pair<const char*, TestFactory>> tests;
    return tests;
}
} // namespace

int registerTest(const char* name, TestFactory factory) {
    registry().emplace_back(name, factory);
    return static_cast<int>(registry().size());
}

} // namespace testsupport

// Runs every registered test class. Arguments go to each class as QTest takes
// them; "-class NAME" (given first) runs only that class.
int main(int argc, char** argv) {
    // Whatever a test runs, in this process or a program it starts, keeps its
    // configuration (the links' sessions) here and never in the user's.
    const QTemporaryDir config;
    if (!config.isValid()) {
        std::fprintf(stderr, "no temporary folder for the configuration\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // The same for the workstations' tokens: those a test starts write theirs
    // here, and the links find them here, never the user's.
    const QTemporaryDir runtime;
    if (!runtime.isValid()) {
        std::fprintf(stderr, "no temporary folder for the runtime files\n");
        return 1;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qunsetenv("WORKSTATION_TOKEN_FILE");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QByteArray only;
    std::vector<char*> args(argv, argv + argc);
    if (args.size() >= 3 && qstrcmp(args[1], "-class") == 0) {
        only = args[2];
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    int failures = 0;
    bool ran = false;
    for (const auto& [name, factory] : testsupport::registry()) {
        if (!only.isEmpty() && only != name)
            continue;
        ran = true;
        std::unique_ptr<QObject> test(factory());
        failures += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
    }
    if (!ran) {
        // A class asked for by name that is not here must not pass as "nothing failed".
        std::fprintf(stderr, "no test class named %s in this executable\n", only.constData());
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
