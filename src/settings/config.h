#pragma once
// The sections and keys of config.ini that both programs share, and the rules for reading them.

#include "settings/ini_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

inline constexpr std::string_view kConfigFileName = "config.ini";

inline constexpr std::string_view kRunSection = "Run";
inline constexpr std::string_view kCaptionKey = "Caption";
inline constexpr std::string_view kMaximizedKey = "Maximized";
inline constexpr std::string_view kExportKey = "Export";
inline constexpr std::string_view kTitlesSection = "Titles";
inline constexpr std::string_view kGridLayoutSection = "GridLayout";

// The display name used when Run/Caption is missing or empty.
inline constexpr std::string_view kDefaultCaption = "Статистика Вестарин";

// Value of the first "key=value" entry whose key matches (case-insensitive); nullopt when none.
std::optional<std::string> findEntry(const std::vector<std::string>& entries, std::string_view key);

// The switches count as on only for the exact text "1".
bool switchOn(const std::vector<std::string>& entries, std::string_view key);

// Run/Caption out of the entries of section Run, or kDefaultCaption when missing or empty.
std::string displayName(const std::vector<std::string>& runEntries);

}  // namespace settings
