#pragma once

// Why the paper workstation could not start, said where its user will see
// it: always on standard error, and in a message box as well when it was
// started from a desktop menu (its console would have opened on a display,
// and standard error is no terminal), where standard error reaches no one.

#include <QString>
#include <cstdio>

namespace toolkit {
class Prompts;
}

namespace paper {

class StartupFailure {
public:
    // Boxes go through `prompts` when it is set; the lines go to `stream`.
    explicit StartupFailure(std::FILE* stream, toolkit::Prompts* prompts = nullptr)
        : m_stream(stream)
        , m_prompts(prompts) {}

    // Whether a failure is shown in a box too: the console would have shown
    // (a display, not --headless) and standard error is not a terminal.
    static bool wantsBox(bool consoleShown, int stderrFd);

    // Says it: "paper-workstation: <message>" on the stream, and in the box
    // under a line saying the paper workstation could not start; returns
    // once the user has confirmed the box, with the exit status to end with.
    int report(const QString& message) const;

private:
    std::FILE* m_stream;
    toolkit::Prompts* m_prompts;
};

} // namespace paper
