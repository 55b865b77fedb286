#include "ui/gw_map_form.h"

namespace ui {

TGWMapForm::TGWMapForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("GWMapForm"));
}

}  // namespace ui
