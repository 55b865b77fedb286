#include "ui/remembered_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <string>

#include "settings/config.h"
#include "settings/ini_file.h"

namespace ui {

namespace {

std::filesystem::path ToPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

}  // namespace

QString DocumentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

RememberedFolderDialogs::RememberedFolderDialogs(FileDialogs& dialogs, std::function<QString()> configPath)
    : dialogs_(dialogs), configPath_(std::move(configPath)) {}

QString RememberedFolderDialogs::choose(QWidget* parent, const FileDialogRequest& request) {
    if (request.folderKey.empty()) return dialogs_.choose(parent, request);
    FileDialogRequest started = request;
    started.directory = DocumentsFolder();
    try {
        const settings::IniFile ini(ToPath(configPath_()));
        // A kept folder that has gone since (a removed stick, a deleted folder) is passed over.
        if (const auto kept = settings::readFolder(ini, request.folderKey)) {
            const QString folder = QString::fromStdString(*kept);
            if (QFileInfo(folder).isDir()) started.directory = folder;
        }
    } catch (...) {
        // Settings that cannot be read start in the documents folder.
    }
    const QString chosen = dialogs_.choose(parent, started);
    const QString folder = chosen.isEmpty() ? QString() : QFileInfo(chosen).absolutePath();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        try {
            settings::IniFile ini(ToPath(configPath_()));
            settings::writeFolder(ini, request.folderKey, folder.toStdString());
        } catch (...) {
            // Not kept: the next dialog starts where this one did.
        }
    }
    return chosen;
}

}  // namespace ui
