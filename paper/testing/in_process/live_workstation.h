#pragma once

#include "paper/market/paper_server.h"
#include "workstation/protocol/workstation_token.h"

#include <QStringList>
#include <QtGlobal>
#include <memory>

namespace paper::testing {

// A real paper workstation in the test's own process, on a free loopback port,
// which the real link reaches through WORKSTATION_ADDRESS for as long as this
// lives. Its market moves only when the test steps it; its blotter is kept.
// Options may shorten its timings or limits; port and tickMs are its own.
// It keeps its door as the executable does: a fresh token, written to the
// file the links read for its port (under the test's own XDG_RUNTIME_DIR),
// unless the test gives a token of its own or asks for an open door.
class LiveWorkstation {
public:
    enum class Door { Token, Open };

    explicit LiveWorkstation(PaperServer::Options options = {}, Door door = Door::Token) {
        options.port = 0;
        options.tickMs = 0;
        if (door == Door::Open)
            options.token.reset();
        else if (!options.token)
            options.token = workstation::token::draw();
        m_token = options.token.value_or(QString());
        // The programs' tests trade the fixed month 200209.
        options.checkContracts = false;
        m_server = std::make_unique<PaperServer>(options);
        QObject::connect(m_server.get(), &PaperServer::blotterLine, m_server.get(),
                         [this](const QString& line) { blotter << line; });
        m_listening = m_server->listen();
        if (m_listening)
            qputenv("WORKSTATION_ADDRESS", "127.0.0.1:" + QByteArray::number(m_server->port()));
    }
    ~LiveWorkstation() { qunsetenv("WORKSTATION_ADDRESS"); }
    LiveWorkstation(const LiveWorkstation&) = delete;
    LiveWorkstation& operator=(const LiveWorkstation&) = delete;

    bool listening() const { return m_listening; }
    QString errorString() const { return m_server->errorString(); }
    PaperServer& server() { return *m_server; }
    // The token its connections must give; empty with an open door.
    const QString& token() const { return m_token; }

    QStringList blotter;

private:
    std::unique_ptr<PaperServer> m_server;
    bool m_listening = false;
    QString m_token;
};

} // namespace paper::testing
