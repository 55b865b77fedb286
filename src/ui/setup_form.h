#pragma once
// TSetupForm: the hidden settings dialog. Created at start in its place in the order of
// windows; its contents come with the settings feature.

#include <QDialog>

namespace ui {

class TSetupForm : public QDialog {
    Q_OBJECT
public:
    explicit TSetupForm(QWidget* parent = nullptr);
};

}  // namespace ui
