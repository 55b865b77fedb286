#include "settings/config.h"

#include <gtest/gtest.h>

using namespace settings;
using Entries = std::vector<std::string>;

TEST(Config, DisplayNameFallsBackWhenCaptionIsMissingOrEmpty) {
    struct Case { Entries run; std::string expected; };
    const Case cases[] = {
        {{}, "Статистика Вестарин"},
        {{"Maximized=1"}, "Статистика Вестарин"},
        {{"Caption="}, "Статистика Вестарин"},
        {{"Caption=Пост ДПС"}, "Пост ДПС"},
        {{"caption=lower key"}, "lower key"},
        {{"Caption=first", "Caption=second"}, "first"},
        {{"Caption=a=b"}, "a=b"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayName(c.run), c.expected);
}

TEST(Config, SwitchesAreOnOnlyForExactlyOne) {
    struct Case { Entries run; bool on; };
    const Case cases[] = {
        {{"Maximized=1"}, true}, {{"maximized=1"}, true}, {{}, false}, {{"Maximized="}, false},
        {{"Maximized=0"}, false}, {{"Maximized=01"}, false}, {{"Maximized=true"}, false},
        {{"Maximized=yes"}, false}, {{"Maximized=11"}, false}, {{"Export=1"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(switchOn(c.run, kMaximizedKey), c.on) << (c.run.empty() ? "" : c.run[0]);
}
