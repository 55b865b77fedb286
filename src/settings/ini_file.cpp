#include "settings/ini_file.h"

#include "common/cp1251.h"
#include "common/utf8.h"

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace settings {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

std::string_view trimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

char32_t foldCodePoint(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;  // А..Я
    if (cp >= 0x0400 && cp <= 0x040F) return cp + 0x50;  // Ё, Ђ, ...
    return cp;
}

struct Line {
    enum class Kind { Section, Entry, Other };
    std::string raw;   // the bytes on disk, line end included
    Kind kind = Kind::Other;
    std::string name;  // section name or key, UTF-8
    std::string value; // entry value, UTF-8

    bool terminated() const { return !raw.empty() && raw.back() == '\n'; }
};

struct Document {
    bool utf8 = false;  // the file began with a UTF-8 byte-order mark
    std::vector<Line> lines;

    std::string encode(std::string_view utf8Text) const {
        return utf8 ? std::string(utf8Text) : common::utf8ToCp1251(utf8Text);
    }

    std::string bytes() const {
        std::string out = utf8 ? std::string(kBom) : std::string();
        for (const auto& l : lines) out += l.raw;
        return out;
    }

    // Index of the first header of the section, or lines.size().
    std::size_t findSection(std::string_view section) const {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == Line::Kind::Section && namesEqual(lines[i].name, section)) return i;
        return lines.size();
    }

    // One past the last line belonging to the section whose header is at `header`.
    std::size_t sectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines.size() && lines[i].kind != Line::Kind::Section) ++i;
        return i;
    }

    // Makes sure the line before `pos` ends, so that a line inserted at `pos` starts on its own.
    void terminateBefore(std::size_t pos) {
        if (pos > 0 && !lines[pos - 1].terminated()) lines[pos - 1].raw += kLineEnd;
    }
};

Line parseLine(std::string raw, bool utf8) {
    Line line;
    std::string_view body(raw);
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    const std::string decoded = utf8 ? std::string(body) : common::cp1251ToUtf8(body);
    const std::string_view text = trimBlanks(decoded);
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close != std::string_view::npos) {
            line.kind = Line::Kind::Section;
            line.name = trimBlanks(text.substr(1, close - 1));
        }
    } else if (!text.empty() && text.front() != ';') {
        const auto eq = text.find('=');
        if (eq != std::string_view::npos) {
            const auto key = trimBlanks(text.substr(0, eq));
            if (!key.empty()) {
                line.kind = Line::Kind::Entry;
                line.name = key;
                line.value = trimBlanks(text.substr(eq + 1));
            }
        }
    }
    line.raw = std::move(raw);
    return line;
}

Document parse(std::string_view bytes) {
    Document doc;
    if (bytes.substr(0, kBom.size()) == kBom) {
        doc.utf8 = true;
        bytes.remove_prefix(kBom.size());
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto nl = bytes.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
        doc.lines.push_back(parseLine(std::string(bytes.substr(pos, end - pos)), doc.utf8));
        pos = end;
    }
    return doc;
}

enum class Load { Ok, Missing, Failed };

Load readFile(const fs::path& path, std::string& bytes) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return Load::Missing;
    if (ec || st.type() != fs::file_type::regular) return Load::Failed;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Load::Failed;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.bad() ? Load::Failed : Load::Ok;
}

// The document to change, or nullopt when the existing file cannot be read: writing then would
// replace a file whose content we never saw.
std::optional<Document> loadForWrite(const fs::path& path) {
    std::string bytes;
    switch (readFile(path, bytes)) {
        case Load::Missing: return Document{};
        case Load::Failed: return std::nullopt;
        case Load::Ok: break;
    }
    return parse(bytes);
}

// Writes the whole file over the old one where it is. For a folder that refuses new files: the
// system's INI routines write a file in place too, so a writable config.ini in a write-protected
// folder is still saved (a failure half-way would leave it cut short, as theirs would).
bool writeInPlace(const fs::path& target, const std::string& bytes) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return static_cast<bool>(out);
}

// Writes beside the target and renames over it, so a failure leaves the old file whole. When
// no file can be made beside it, an existing target is written in place instead.
bool saveFile(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(target, ec)) {
        target = fs::canonical(path, ec);
        if (ec) return false;
    }
    const auto st = fs::status(target, ec);
    const bool existed = st.type() == fs::file_type::regular;
    // A read-only file stays unwritten, as it would under Windows (root could rename over it).
    if (existed && (st.permissions() & fs::perms::owner_write) == fs::perms::none) return false;

    static thread_local std::mt19937 rng{std::random_device{}()};
    fs::path temp;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = target;
        candidate += ".tmp" + std::to_string(rng() % 1000000);
        if (!fs::exists(candidate, ec) && !ec) {
            temp = std::move(candidate);
            break;
        }
    }
    if (temp.empty()) return existed && writeInPlace(target, bytes);

    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return existed && writeInPlace(target, bytes);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            return false;
        }
    }
    if (existed) fs::permissions(temp, st.permissions(), ec);
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names that would read back as something else are refused instead of corrupting the file.
bool validSection(std::string_view s) {
    return !trimBlanks(s).empty() && trimBlanks(s) == s && s.find(']') == std::string_view::npos &&
           !hasLineBreak(s);
}

bool validKey(std::string_view k) {
    return !trimBlanks(k).empty() && trimBlanks(k) == k && k.find('=') == std::string_view::npos &&
           k.front() != '[' && k.front() != ';' && !hasLineBreak(k);
}

}  // namespace

bool namesEqual(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldCodePoint(common::nextCodePoint(a, i)) != foldCodePoint(common::nextCodePoint(b, j)))
            return false;
    return i == a.size() && j == b.size();
}

std::pair<std::string_view, std::string_view> splitEntry(std::string_view entry) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) return {entry, {}};
    return {entry.substr(0, eq), entry.substr(eq + 1)};
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

bool IniFile::exists() const {
    std::error_code ec;
    return fs::exists(path_, ec);
}

std::vector<std::string> IniFile::readSection(std::string_view section) const {
    std::vector<std::string> entries;
    std::string bytes;
    if (readFile(path_, bytes) != Load::Ok) return entries;
    const Document doc = parse(bytes);
    const std::size_t header = doc.findSection(section);
    if (header == doc.lines.size()) return entries;
    for (std::size_t i = header + 1, end = doc.sectionEnd(header); i < end; ++i)
        if (doc.lines[i].kind == Line::Kind::Entry)
            entries.push_back(doc.lines[i].name + "=" + doc.lines[i].value);
    return entries;
}

std::optional<std::string> IniFile::readKey(std::string_view section, std::string_view key) const {
    std::string bytes;
    if (readFile(path_, bytes) != Load::Ok) return std::nullopt;
    const Document doc = parse(bytes);
    const std::size_t header = doc.findSection(section);
    if (header == doc.lines.size()) return std::nullopt;
    for (std::size_t i = header + 1, end = doc.sectionEnd(header); i < end; ++i)
        if (doc.lines[i].kind == Line::Kind::Entry && namesEqual(doc.lines[i].name, key))
            return doc.lines[i].value;
    return std::nullopt;
}

bool IniFile::writeKey(std::string_view section, std::string_view key, std::string_view value) {
    if (!validSection(section) || !validKey(key) || hasLineBreak(value)) return false;
    auto loaded = loadForWrite(path_);
    if (!loaded) return false;
    Document& doc = *loaded;

    const std::size_t header = doc.findSection(section);
    if (header == doc.lines.size()) {
        doc.terminateBefore(doc.lines.size());
        doc.lines.push_back(parseLine(doc.encode("[" + std::string(section) + "]") + std::string(kLineEnd), doc.utf8));
        doc.lines.push_back(parseLine(doc.encode(std::string(key) + "=" + std::string(value)) + std::string(kLineEnd), doc.utf8));
        return saveFile(path_, doc.bytes());
    }

    std::size_t end = doc.sectionEnd(header);
    std::size_t found = end;
    std::size_t lastEntry = header;
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line& l = doc.lines[i];
        if (l.kind != Line::Kind::Entry) continue;
        lastEntry = i;
        if (found == end && namesEqual(l.name, key)) found = i;
    }
    if (found != end) {
        // The key keeps its spelling in the file; only the value changes. Later duplicates would
        // shadow the new value for readers of the whole section, so they go.
        const std::string fileKey = doc.lines[found].name;
        doc.lines[found] = parseLine(doc.encode(fileKey + "=" + std::string(value)) + std::string(kLineEnd), doc.utf8);
        for (std::size_t i = end; i-- > found + 1;)
            if (doc.lines[i].kind == Line::Kind::Entry && namesEqual(doc.lines[i].name, key))
                doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
        const std::size_t at = lastEntry + 1;
        doc.terminateBefore(at);
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at),
                         parseLine(doc.encode(std::string(key) + "=" + std::string(value)) + std::string(kLineEnd), doc.utf8));
    }
    return saveFile(path_, doc.bytes());
}

bool IniFile::deleteKey(std::string_view section, std::string_view key) {
    auto loaded = loadForWrite(path_);
    if (!loaded) return false;
    Document& doc = *loaded;
    const std::size_t header = doc.findSection(section);
    if (header == doc.lines.size()) return true;
    bool removed = false;
    for (std::size_t i = doc.sectionEnd(header); i-- > header + 1;) {
        if (doc.lines[i].kind == Line::Kind::Entry && namesEqual(doc.lines[i].name, key)) {
            doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    return !removed || saveFile(path_, doc.bytes());
}

bool IniFile::eraseSection(std::string_view section) {
    auto loaded = loadForWrite(path_);
    if (!loaded) return false;
    Document& doc = *loaded;
    bool removed = false;
    // Every copy of the section goes, so that reading it afterwards finds nothing.
    for (std::size_t header = doc.findSection(section); header < doc.lines.size();
         header = doc.findSection(section)) {
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                        doc.lines.begin() + static_cast<std::ptrdiff_t>(doc.sectionEnd(header)));
        removed = true;
    }
    return !removed || saveFile(path_, doc.bytes());
}

}  // namespace settings
