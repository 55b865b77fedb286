#include "ui/main_form.h"

#include "../settings/temp_dir.h"
#include "qt_app.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using testing_support::TempDir;
using testing_support::writeBytes;

namespace {

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::qtApp(); }
    QString folder() const { return QString::fromStdString(dir.path().string()); }
    void writeConfig(const std::string& bytes) { writeBytes(dir / "config.ini", bytes); }

    TempDir dir;
};

TEST_F(MainFormTest, ConfigPathIsConfigIniInTheProgramFolder) {
    ui::TMainForm form(folder());
    EXPECT_EQ(form.ConfigPath(), folder() + "/config.ini");
    EXPECT_EQ(form.objectName(), "MainForm");
}

TEST_F(MainFormTest, CaptionIsTheDisplayNameAndVersion) {
    struct Case { const char* what; std::optional<std::string> file; const char* base; };
    const Case cases[] = {
        {"no file", std::nullopt, "Статистика Вестарин"},
        {"no Run section", "[Titles]\r\n0=x\r\n", "Статистика Вестарин"},
        {"empty Caption", "[Run]\r\nCaption=\r\n", "Статистика Вестарин"},
        {"own name in Windows-1251", "[Run]\r\nCaption=\xCF\xEE\xF1\xF2 \xC4\xCF\xD1\r\n", "Пост ДПС"},
        {"keys ignore case", "[run]\r\nCAPTION=Lab 3\r\n", "Lab 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "config.ini");
        if (c.file) writeConfig(*c.file);
        ui::TMainForm form(folder());
        form.ApplySettings();
        EXPECT_EQ(form.BaseCaption(), QString::fromUtf8(c.base));
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.base) + " 2.15");
        EXPECT_EQ(std::filesystem::exists(dir / "config.ini"), c.file.has_value());  // never created
    }
}

TEST_F(MainFormTest, OnlyTheExactTextOneMaximises) {
    struct Case { const char* value; bool maximised; };
    const Case cases[] = {{"1", true}, {"0", false}, {"01", false}, {"true", false}, {"yes", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        writeConfig(std::string("[Run]\r\nMaximized=") + c.value + "\r\n");
        ui::TMainForm form(folder());
        form.ApplySettings();
        EXPECT_EQ(form.windowState().testFlag(Qt::WindowMaximized), c.maximised);
    }
}

TEST_F(MainFormTest, ClearedFlagLeavesAMaximisedWindowMaximised) {
    writeConfig("[Run]\r\nMaximized=1\r\n");
    ui::TMainForm form(folder());
    form.ApplySettings();
    writeConfig("[Run]\r\nMaximized=0\r\n");
    form.ApplySettings();
    EXPECT_TRUE(form.windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(MainFormTest, SettingsAreAppliedOnFirstActivationOnly) {
    writeConfig("[Run]\r\nCaption=First\r\n");
    ui::TMainForm form(folder());
    EXPECT_TRUE(form.windowTitle().isEmpty());  // no caption of its own until the settings apply
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.windowTitle(), "First 2.15");

    // Losing and regaining the focus (as after a modal dialog) does not apply them again.
    writeConfig("[Run]\r\nCaption=Second\r\n");
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.windowTitle(), "First 2.15");
}

}  // namespace
