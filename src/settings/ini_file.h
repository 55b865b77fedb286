#pragma once
// config.ini: a Windows-style INI file read and written the way the private-profile routines do it.
//
// Every call opens the file, does its one read or write and closes it again; nothing is cached,
// so each read sees what is on disk at that moment (the other program may have written since).
// Text in the interface is UTF-8; on disk it is Windows-1251, or UTF-8 when the file starts with
// a UTF-8 byte-order mark (then it stays UTF-8). Lines we write end with CR LF; lines we do not
// change are written back byte for byte, whatever they hold.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    bool exists() const;

    // Entries of the section in file order, each as "key=value" (key as written in the file,
    // value without surrounding blanks). A missing file or section gives an empty list.
    std::vector<std::string> readSection(std::string_view section) const;

    // Value of the first entry with that key in the section; nullopt when absent.
    std::optional<std::string> readKey(std::string_view section, std::string_view key) const;

    // Write operations. They return false when the file could not be written (read-only, folder
    // missing, disk full, unreadable existing file, a name that cannot be stored); the file on
    // disk is then exactly as it was. The new content goes to a temporary file beside the
    // target, which then replaces it; where the folder refuses that file, an existing target is
    // written in place (as the system's INI routines do), which a failure half-way can cut short.

    // Replaces the value of the key in place; a missing key is added after the last entry of its
    // section, a missing section is added at the end of the file; a missing file is created.
    bool writeKey(std::string_view section, std::string_view key, std::string_view value);

    // Removes every entry of the key in the section. An absent key or file changes nothing.
    bool deleteKey(std::string_view section, std::string_view key);

    // Removes the section's header and all its lines. An absent section changes nothing.
    bool eraseSection(std::string_view section);

private:
    std::filesystem::path path_;
};

// Splits an entry of readSection at its first '=': {key, value}.
std::pair<std::string_view, std::string_view> splitEntry(std::string_view entry);

// Case-insensitive comparison of section and key names (Latin and Cyrillic letters).
bool namesEqual(std::string_view a, std::string_view b);

}  // namespace settings
