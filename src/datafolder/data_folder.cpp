#include "datafolder/data_folder.h"

#include "settings/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace datafolder {

namespace {

QString userDataFolder() {
    // AppDataLocation is named after the running application; both programs ask under
    // breathlog's name so that they share one folder.
    const QString own = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setApplicationName(own);
    return folder;
}

}  // namespace

Locations SystemLocations() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder,
            QDir::cleanPath(QDir(programFolder).filePath(QStringLiteral(BREATHLOG_SHARE_FROM_BIN))),
            userDataFolder()};
}

QString PrepareDataFolder(const Locations& where) {
    const QString config = QString::fromUtf8(settings::kConfigFileName.data(), qsizetype(settings::kConfigFileName.size()));
    if (QFileInfo::exists(QDir(where.programFolder).filePath(config))) return where.programFolder;

    const QDir user(where.userFolder);
    if (!user.mkpath(QStringLiteral("."))) return where.userFolder;
    for (const char* name : kDeliveredFiles) {
        const QString target = user.filePath(QString::fromLatin1(name));
        const QString source = QDir(where.shareFolder).filePath(QString::fromLatin1(name));
        if (QFileInfo::exists(target) || !QFileInfo::exists(source)) continue;
        // QFile::copy writes a temporary file and renames it into place, and refuses an
        // existing target, so a half-copied or a user's file is never left behind it.
        if (QFile::copy(source, target)) {
            // The installed copies are read-only to the user; theirs must take writes.
            QFile::setPermissions(target, QFile::permissions(target) | QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return where.userFolder;
}

QString DataFolder() { return PrepareDataFolder(SystemLocations()); }

}  // namespace datafolder
