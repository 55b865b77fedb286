#pragma once
// File dialogs that start where the user works: a dialog for a kind of file (its request's
// folderKey) starts in the folder a file of that kind was last saved in or opened from, kept in
// section Folders of config.ini across runs, and the first time in the user's documents folder.

#include <QString>

#include <functional>

#include "ui/environment.h"

namespace ui {

class RememberedFolderDialogs final : public FileDialogs {
public:
    // `dialogs` shows the dialogs; `configPath` names the config.ini in use at each call.
    RememberedFolderDialogs(FileDialogs& dialogs, std::function<QString()> configPath);

    QString choose(QWidget* parent, const FileDialogRequest& request) override;

private:
    FileDialogs& dialogs_;
    std::function<QString()> configPath_;
};

// The user's documents folder (QStandardPaths::DocumentsLocation), or the home folder when the
// system names none.
QString DocumentsFolder();

}  // namespace ui
