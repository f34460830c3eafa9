#pragma once

// A live workstation against one of QuickFIX's example counterparties, for
// the tests: the peer on a free loopback port (fixvenue/tests/fix_peer.h),
// the FIX settings file the workstation is given, and the real `workstation`
// executable on an account of its own (paper/testing/process/paper_process.h).

#include "fix_peer.h"
#include "paper/testing/client/raw_client.h"
#include "paper/testing/process/paper_process.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace livevenue::testing {

using paper::testing::PaperProcess;
using paper::testing::RawClient;

inline constexpr int kLiveWaitMs = 15000;

struct LiveRig {
    QTemporaryDir folder;
    std::unique_ptr<fixvenue::testing::PeerProcess> peer;
    std::unique_ptr<PaperProcess> workstation;
    QString peerName;

    QString path(const QString& name) const { return folder.filePath(name); }

    // The peer, listening; `clients` are the sessions it takes (the
    // workstation's SenderCompID first).
    bool startPeer(const QString& program, const QString& name, const QStringList& clients) {
        peerName = name;
        peer =
            std::make_unique<fixvenue::testing::PeerProcess>(program, path(program), name, clients);
        peer->start();
        return QTest::qWaitFor([this] { return peer->isListening(); }, kLiveWaitMs);
    }

    // The settings file the workstation reads: one session from `sender`.
    QString settings(const QString& sender) const {
        const QString file = path(QStringLiteral("session.cfg"));
        fixvenue::testing::writeText(
            file, fixvenue::testing::initiatorSettings(peer->port(), sender, peerName));
        return file;
    }

    // The workstation on its account, started and logged on to the peer.
    bool startWorkstation(const QString& sender, const QStringList& extra = {}) {
        if (!workstation)
            workstation = std::make_unique<PaperProcess>(
                QStringLiteral(WORKSTATION_PROGRAM),
                QStringList{QStringLiteral("--fix"), settings(sender), QStringLiteral("--today"),
                            QStringLiteral("2002-08-01")});
        const qsizetype upBefore = upLines();
        if (!workstation->start(extra))
            return false;
        return QTest::qWaitFor([&] { return upLines() > upBefore; }, kLiveWaitMs);
    }
    qsizetype upLines() const {
        return workstation ? workstation->lines(peerName + QStringLiteral(" is up")).size() : 0;
    }
};

// A protocol 2 client on the workstation, caught up.
inline bool openLive(RawClient& client, quint16 port, const QString& session) {
    if (!client.connectTo(port))
        return false;
    client.openSession(session);
    return caughtUpOn(client);
}

inline QJsonObject lastStatus(const RawClient& client, int orderId) {
    QJsonObject last;
    for (const QJsonObject& e : client.named("onOrderStatus"))
        if (e.value("orderId").toInt() == orderId)
            last = e;
    return last;
}

inline QList<QJsonObject> errorsWith(const RawClient& client, int code) {
    QList<QJsonObject> found;
    for (const QJsonObject& e : client.named("error"))
        if (e.value("code").toInt() == code)
            found << e;
    return found;
}

// Whether the client was sent an error for `id` whose message holds `text`.
inline bool hasError(const RawClient& client, int id, const QString& text) {
    const QList<QJsonObject> errors = client.named("error");
    return std::any_of(errors.cbegin(), errors.cend(), [&](const QJsonObject& e) {
        return e.value("id").toInt() == id && e.value("message").toString().contains(text);
    });
}

} // namespace livevenue::testing
