#pragma once
// How a stored result (the AlcoholContent text of Tests) reads as a number and as the text the
// user sees in the grid and the report. The same limits apply to every unit.

#include "common/format_settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace records {

inline constexpr double kNoResult = -1;      // empty or unreadable text
inline constexpr double kShownLimit = 2.5;   // above it: the capped text
inline constexpr double kDetectedCode = 13;  // qualitative test: alcohol detected
inline constexpr double kNotDetectedCode = 14;

// The text as a number, or nothing when it is empty or no number. The decimal separator is the
// text's own: "." when the text holds one anywhere, otherwise ",". No locale is read or changed.
std::optional<double> ReadResultNumber(std::string_view text);

// ReadResultNumber, kNoResult when there is no number.
double GetResultValue(std::string_view text);

// "" below 0 or unreadable, the text itself up to 2.5, "Обнаружен" for 13, "Не обнаружен" for
// 14, otherwise ">2" + the user's decimal separator + "500".
std::string GetResultText(std::string_view text, const common::FormatSettings& fmt);

}  // namespace records
