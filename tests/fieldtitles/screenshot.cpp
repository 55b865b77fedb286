// Renders the fieldtitles window for a person to look at:
//   fieldtitles_screenshot <config.ini> <out.png>
// Run it under Xvfb so that the real fonts and style are used.

#include "fieldtitles/main_form.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

namespace {
class NoBoxes : public fieldtitles::MessageBoxes {
    void error(QWidget*, const QString& caption, const QString& text) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fieldtitles_screenshot <config.ini> <out.png>\n");
        return 2;
    }
    NoBoxes boxes;
    fieldtitles::TMainForm form(QString::fromLocal8Bit(argv[1]), boxes);
    if (!form.Started()) return 1;
    form.show();
    QApplication::processEvents();
    return form.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
