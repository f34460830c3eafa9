/*
 * Answers no if an argument before a bare "--" asks for a run without the console, and otherwise
 * yes only when a display is named and no headless platform was chosen.
 */
#include "paper/console/console_launch.h"

#include "toolkit/program_start/program_start.h"

#include <cstring>

namespace paper::console {

bool consoleWanted(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* noConsole :
             {"--headless", "--help", "-h", "--help-all", "--version", "-v"}) {
            if (std::strcmp(argv[i], noConsole) == 0)
                return false;
        }
        // As "--export-journal FILE" or "--export-journal=FILE".
        if (std::strncmp(argv[i], "--export-journal", 16) == 0)
            return false;
        if (std::strcmp(argv[i], "--") == 0)
            break;
    }
    return !toolkit::headlessPlatformChosen() && toolkit::displayNamed();
}

} // namespace paper::console
