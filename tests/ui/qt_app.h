#pragma once
// One QApplication for the whole test program, made on first use.

#include <QApplication>

namespace testing_support {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit its children would outlive Qt's own statics (QTest's input
    // devices) and crash the process after the tests have passed.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace testing_support
