#pragma once

#include "paper/market/paper_server.h"
#include "workstation/protocol/workstation_token.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

namespace paper::testing {

// A real paper workstation on a thread of its own and a free loopback port,
// so that clients in other threads load it as other programs would. It steps
// its market on its own timer (Options::tickMs). Its door is the executable's:
// a token (its own unless the options give one), in the file for its port.
class ThreadedWorkstation {
public:
    explicit ThreadedWorkstation(PaperServer::Options options) {
        options.port = 0;
        if (!options.token)
            options.token = workstation::token::draw();
        m_token = *options.token;
        m_context = std::make_unique<QObject>();
        m_context->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, options] {
                m_server = new PaperServer(options);
                QObject::connect(m_server, &PaperServer::blotterLine, m_server,
                                 [this](const QString&) { ++m_blotterLines; });
                m_listening = m_server->listen();
                m_port = m_server->port();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedWorkstation() {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ThreadedWorkstation(const ThreadedWorkstation&) = delete;
    ThreadedWorkstation& operator=(const ThreadedWorkstation&) = delete;

    bool listening() const { return m_listening; }
    quint16 port() const { return m_port; }
    // What its connections must give in openConnection.
    const QString& token() const { return m_token; }
    // Read on the server's thread.
    MarketCounts counts() const {
        MarketCounts counts;
        QMetaObject::invokeMethod(
            m_context.get(), [this, &counts] { counts = m_server->market().counts(); },
            Qt::BlockingQueuedConnection);
        return counts;
    }
    int connectionCount() const {
        int count = 0;
        QMetaObject::invokeMethod(
            m_context.get(), [this, &count] { count = m_server->connectionCount(); },
            Qt::BlockingQueuedConnection);
        return count;
    }
    qint64 blotterLines() const { return m_blotterLines; }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    PaperServer* m_server = nullptr;
    bool m_listening = false;
    quint16 m_port = 0;
    QString m_token;
    std::atomic<qint64> m_blotterLines{0};
};

} // namespace paper::testing
