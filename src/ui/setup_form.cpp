#include "ui/setup_form.h"

namespace ui {

TSetupForm::TSetupForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SetupForm"));
}

}  // namespace ui
