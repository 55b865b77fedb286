#pragma once
// TGWMapForm: the map window. Created at start in its place in the order of windows; its
// page and the map itself come with the map feature.

#include <QDialog>

namespace ui {

class TGWMapForm : public QDialog {
    Q_OBJECT
public:
    explicit TGWMapForm(QWidget* parent = nullptr);
};

}  // namespace ui
