#pragma once
// Whether a test was made with a tester whose last adjustment ("Регулировка", stored in Calibr
// with every record) was still valid on the test's own date. The interval and the warning lead
// are breathlog's own settings (section Adjustment of config.ini).

#include <string>

#include "settings/config.h"

namespace records {

using AdjustmentRule = settings::AdjustmentSetting;

enum class AdjustmentState {
    Unknown,   // no adjustment date, no test date, or a test dated before its adjustment
    Valid,
    DueSoon,   // valid, but runs out within the warning lead of the test's date
    Overdue,   // the test was made on or after the day the adjustment ran out
};

struct AdjustmentCheck {
    AdjustmentState state = AdjustmentState::Unknown;
    double expiresDays = 0;  // the day it runs out (days since 1899-12-30); 0 when unknown
};

// Both dates as stored (days since 1899-12-30, 0 = missing); only their date parts count. The
// adjustment runs out on the same day of the month `intervalMonths` later (the month's last day
// when that month is shorter): 28.12.2022 with 12 months runs out on 28.12.2023.
AdjustmentCheck CheckAdjustment(double adjustmentDays, double testDays, const AdjustmentRule& rule);

// The user's words for a check, for a cell's tooltip and the download summary:
// "Регулировка 28.12.2022, срок истёк 28.12.2023", "… срок истекает 28.12.2023"; empty when valid
// beyond the lead or unknown.
std::string AdjustmentReasonText(double adjustmentDays, const AdjustmentCheck& check);

}  // namespace records
