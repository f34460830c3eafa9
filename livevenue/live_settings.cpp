#include "livevenue/live_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace workstation::live {

QString defaultAccount() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/live-account.sqlite");
}

QString sessionFolder(const QString& accountPath) {
    return QFileInfo(accountPath).absoluteFilePath() + QStringLiteral(".fix");
}

QString makePrivate(const QString& folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("the folder %1 for the FIX session cannot be made").arg(folder);
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner))
        return QStringLiteral("the folder %1 for the FIX session cannot be made private (0700)")
            .arg(folder);
    return {};
}

Settings readSettings(const QString& path) {
    Settings out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        out.error = QStringLiteral("the FIX settings file %1 cannot be read: %2")
                        .arg(path, file.errorString());
        return out;
    }
    out.path = QFileInfo(path).absoluteFilePath();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("TargetCompID"))
            out.counterparty = value;
        else if (key == QLatin1String("FileStorePath"))
            out.ownStore = true;
    }
    if (out.counterparty.isEmpty())
        out.error = QStringLiteral("the FIX settings file %1 names no TargetCompID (the "
                                   "counterparty)")
                        .arg(path);
    return out;
}

} // namespace workstation::live
