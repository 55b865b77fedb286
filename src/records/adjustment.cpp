#include "records/adjustment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "jet/value_text.h"

namespace records {

namespace {

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

double DayOf(double days) { return std::floor(days); }

std::string DateText(double days) {
    const jet::CivilDateTime c = jet::toCivil(jet::DateTime{days});
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", c.day, c.month, c.year);
    return text;
}

}  // namespace

AdjustmentCheck CheckAdjustment(double adjustmentDays, double testDays, const AdjustmentRule& rule) {
    AdjustmentCheck check;
    // 0 stands for a missing date in both columns; a date before 1900 is no real one either.
    if (!(adjustmentDays >= 1) || !(testDays >= 1) || !std::isfinite(adjustmentDays) || !std::isfinite(testDays))
        return check;
    const double adjusted = DayOf(adjustmentDays);
    const double tested = DayOf(testDays);
    if (tested < adjusted) return check;  // the tester's clock or the record is wrong

    jet::CivilDateTime c = jet::toCivil(jet::DateTime{adjusted});
    const int months = c.year * 12 + (c.month - 1) + std::max(rule.intervalMonths, 0);
    c.year = months / 12;
    c.month = months % 12 + 1;
    c.day = std::min(c.day, DaysInMonth(c.year, c.month));
    check.expiresDays = jet::fromCivil(c).days;

    if (tested >= check.expiresDays)
        check.state = AdjustmentState::Overdue;
    else if (tested >= check.expiresDays - std::max(rule.warningDays, 0))
        check.state = AdjustmentState::DueSoon;
    else
        check.state = AdjustmentState::Valid;
    return check;
}

std::string AdjustmentReasonText(double adjustmentDays, const AdjustmentCheck& check) {
    switch (check.state) {
    case AdjustmentState::Overdue:
        return "Регулировка " + DateText(adjustmentDays) + ", срок истёк " + DateText(check.expiresDays);
    case AdjustmentState::DueSoon:
        return "Регулировка " + DateText(adjustmentDays) + ", срок истекает " + DateText(check.expiresDays);
    case AdjustmentState::Valid:
    case AdjustmentState::Unknown: break;
    }
    return {};
}

}  // namespace records
