#include "fieldtitles/message_boxes.h"

#include <QMessageBox>

namespace fieldtitles {
namespace {

class QtMessageBoxes final : public MessageBoxes {
public:
    void error(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox::critical(parent, caption, text, QMessageBox::Ok);
    }
};

}  // namespace

MessageBoxes& SystemMessageBoxes() {
    static QtMessageBoxes boxes;
    return boxes;
}

}  // namespace fieldtitles
