#pragma once

// What the two workstation executables share: paper-workstation over its
// paper market and workstation over a live venue. The options about the
// account, the port, the token and the console; opening the account as they
// ask; listening and saying where; the run with or without the console, until
// SIGINT or SIGTERM. Each main keeps what is its own (the market's options,
// the venue's settings).

#include "paper/core/account.h"
#include "paper/core/contract_catalog.h"
#include "paper/market/paper_server.h"
#include "paper/startup/startup_failure.h"
#include "terms/wire.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDate>
#include <QString>
#include <cstdio>
#include <functional>
#include <optional>

namespace paper::start {

void printLine(FILE* stream, const QString& line);
std::optional<qint64> readWhole(const QString& text, qint64 low, qint64 high);

// SIGINT and SIGTERM end the event loop (a pipe the loop reads: only
// async-signal-safe work in the handler); SIGPIPE is ignored. False when the
// handlers cannot be installed. Once per process, before exec.
bool quitOnStopSignals();

// The options both take, as they read.
struct SharedValues {
    quint16 port = terms::kDefaultPort;
    qint64 lateMs = 2000;
    QDate today;
    QString accountPath;
    bool fresh = false;
    bool recover = false;
    QDate forgetBefore;
    bool token = true;
    QString tokenFile;
};

class SharedOptions {
public:
    // `program`: the command, for the token file's default folder;
    // `defaultAccount`: where the account is without --account.
    SharedOptions(const QString& program, const QString& defaultAccount);
    void addTo(QCommandLineParser& parser) const;
    // The values, or a sentence saying what is wrong with them.
    struct Read {
        SharedValues values;
        QString error; // empty: read
    };
    Read read(const QCommandLineParser& parser) const;
    const QCommandLineOption& account() const { return m_account; }
    QString defaultAccount() const { return m_defaultAccount; }

private:
    QString m_defaultAccount;
    QCommandLineOption m_port;
    QCommandLineOption m_late;
    QCommandLineOption m_today;
    QCommandLineOption m_account;
    QCommandLineOption m_fresh;
    QCommandLineOption m_recover;
    QCommandLineOption m_forgetBefore;
    QCommandLineOption m_headless;
    QCommandLineOption m_tokenFile;
    QCommandLineOption m_noToken;
};

using Say = std::function<void(const QString&)>;

// Opens the account as the values ask (--fresh moves the old one aside,
// --recover, --forget-before), saying what it did. Empty when open, else why not.
QString openAccount(paper::Account& account, const SharedValues& values, const Say& say);

// The server's options the shared values set.
void applyTo(const SharedValues& values, PaperServer::Options& options);

// Listens; empty when listening (and said so, as `program`), else why not.
QString listen(PaperServer& server, quint16 port, const QString& program, const Say& say);

// The event loop, with the console when wanted, until it closes or a stop
// signal comes; says "`program` stopped" after. The exit status.
int run(PaperServer& server, const paper::ContractCatalog& catalog, const paper::Account& account,
        bool withConsole, const QString& program, const Say& say);

} // namespace paper::start
