#include "app/PortList.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

QStringList AvailablePortNames(const QString& sysClassTty, const QString& byIdDir, const QString& devDir) {
    QStringList names;
    for (int i = 1; i <= 8; ++i) names << QStringLiteral("COM%1").arg(i);

    // Stable names first: by-id links, keyed by the device they point at.
    QMap<QString, QString> byId;
    const QDir ids(byIdDir);
    for (const QFileInfo& link : ids.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString target = QFileInfo(link.symLinkTarget()).fileName();
        if (!target.isEmpty() && !byId.contains(target)) byId.insert(target, link.absoluteFilePath());
    }

    const QDir ttys(sysClassTty);
    for (const QString& tty : ttys.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (tty.startsWith(QLatin1String("ttyS"))) continue;  // COM1.. stand for these
        // Only ttys backed by a device (USB adapters, ACM modems), not virtual consoles.
        if (!QFileInfo::exists(ttys.filePath(tty) + QStringLiteral("/device"))) continue;
        names << byId.value(tty, devDir + QLatin1Char('/') + tty);
    }
    names << QStringLiteral("sim");
    return names;
}
