/*
 * Puts a startup failure on the stream, then in a box if prompts were given; report() does not
 * consult wantsBox() itself.
 */
#include "paper/startup/startup_failure.h"

#include "toolkit/prompts.h"

#include <unistd.h>

namespace paper {

bool StartupFailure::wantsBox(bool consoleShown, int stderrFd) {
    // isatty also returns 0 for a closed descriptor, which so counts as no terminal.
    return consoleShown && ::isatty(stderrFd) == 0;
}

int StartupFailure::report(const QString& message) const {
    const QByteArray line = QStringLiteral("paper-workstation: %1\n").arg(message).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_stream);
    // Flushed first, since the box waits for the user.
    std::fflush(m_stream);
    // An empty message has no at(0) to capitalize, so it gets no box.
    if (m_prompts && !message.isEmpty())
        m_prompts->okBox(QStringLiteral("The paper workstation could not start.\n\n") +
                         message.at(0).toUpper() + message.mid(1));
    return 1;
}

} // namespace paper
