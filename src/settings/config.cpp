/*
 * Reads typed settings out of the ini file and puts a default in place of values that do not
 * qualify, so callers need no error handling for bad text. Section readers fetch the entries once
 * and look keys up through findEntry; the folder and backup settings go straight to single keys.
 * Only writeFolder changes the file.
 */
#include "settings/config.h"

#include <charconv>

namespace settings {

std::optional<std::string> findEntry(const std::vector<std::string>& entries, std::string_view key) {
    for (const auto& e : entries) {
        const auto [k, v] = splitEntry(e);
        if (namesEqual(k, key)) return std::string(v);
    }
    return std::nullopt;
}

bool switchOn(const std::vector<std::string>& entries, std::string_view key) {
    // An empty optional is unequal to "1", so a missing key counts as off.
    return findEntry(entries, key) == "1";
}

std::string displayName(const std::vector<std::string>& runEntries) {
    auto caption = findEntry(runEntries, kCaptionKey);
    if (!caption || caption->empty()) return std::string(kDefaultCaption);
    return *caption;
}

MapHosts readMapHosts(const IniFile& ini) {
    // Starts out with the struct's default hosts; take overwrites a host only when the entry has
    // text.
    MapHosts hosts;
    const std::vector<std::string> entries = ini.readSection(kMapSection);
    const auto take = [&](std::string_view key, std::string& host) {
        // Values come without surrounding blanks; an empty one keeps the default.
        if (auto value = findEntry(entries, key); value && !value->empty()) host = *value;
    };
    take(kMapScriptHostKey, hosts.script);
    take(kMapSiteHostKey, hosts.site);
    take(kCheckHostKey, hosts.check);
    return hosts;
}

AdjustmentSetting readAdjustmentSetting(const IniFile& ini) {
    AdjustmentSetting setting;
    const std::vector<std::string> entries = ini.readSection(kAdjustmentSection);
    const auto take = [&](std::string_view key, int low, int high, int& target) {
        const auto value = findEntry(entries, key);
        if (!value) return;
        int number = 0;
        const char* end = value->data() + value->size();
        const auto [stop, ec] = std::from_chars(value->data(), end, number);
        // The whole value must be a number: "6" sets 6 months, while "6x", an empty text, an
        // overflowing number or 121 leave the default 12 in target.
        if (ec == std::errc() && stop == end && number >= low && number <= high) target = number;
    };
    take(kAdjustmentMonthsKey, 1, 120, setting.intervalMonths);
    take(kAdjustmentLeadKey, 0, 365, setting.warningDays);
    return setting;
}

std::optional<std::string> readFolder(const IniFile& ini, std::string_view key) {
    std::optional<std::string> value = ini.readKey(kFoldersSection, key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

bool writeFolder(IniFile& ini, std::string_view key, std::string_view folder) {
    if (!ini.writeKey(kFoldersSection, key, folder)) return false;
    // A character the file's code page lacks comes back as '?': such a folder would send the
    // dialog somewhere else, so none is kept.
    if (ini.readKey(kFoldersSection, key) == std::optional<std::string>(std::string(folder))) return true;
    // The write above has already replaced the older folder, so deleting the key leaves none, and
    // readFolder then gives nullopt.
    ini.deleteKey(kFoldersSection, key);
    return false;
}

int readBackupKeep(const IniFile& ini) {
    const std::optional<std::string> value = ini.readKey(kBackupSection, kBackupKeepKey);
    if (!value) return kDefaultBackupKeep;
    int keep = 0;
    const char* end = value->data() + value->size();
    const auto [at, ec] = std::from_chars(value->data(), end, keep);
    // "25" gives 25; "25x", "0" and "1001" give the default. The lower bound of 1 means the
    // setting cannot ask for no copies at all.
    if (ec != std::errc() || at != end || keep < 1 || keep > 1000) return kDefaultBackupKeep;
    return keep;
}

}  // namespace settings
