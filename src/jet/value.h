#pragma once
// Cell values and table definitions as the rest of the program sees them.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace jet {

// What kind of failure an Error is, where a caller words it differently or acts on it: the
// file is missing, held by another opener, or may not be opened the way it was asked; or a
// journal beside it was set aside unapplied (a jet::JournalSetAside, jet/database.h).
// HardLinks: a file with more than one name is not opened for writing: the journal of a write
// cut short is found beside the name it was written through, so a later write through another
// name would go on top of the half-written file. The kinds after HardLinks let a user interface
// word the failure in its own language from facts() alone.
enum class ErrorKind : std::uint8_t {
    General,
    FileMissing,
    FileInUse,
    NoPermission,
    JournalSetAside,
    HardLinks,
    NotAccessFile,      // no Jet header at all (any other file, or an empty one)
    Jet3File,           // Access 97
    AceFile,            // Access 2007 and later (.accdb)
    Encrypted,
    PasswordProtected,
    UnknownVersion,
    Damaged,            // a structure of the file does not hold together; facts().page where known
    SystemCall,         // the system refused a read, write, flush, rename or create: facts().systemError
    FileExists,         // a file to be made is already there
    TableMissing,       // facts().table
    FileFull,           // the file has reached the largest size the format allows
    NeedsReopening,     // a failed write could not be undone in memory; opening again repairs the file
};

// What an Error knows besides its kind, for a user interface that words it in its own language
// (the message itself is English, for the command-line tools and logs). Empty where unknown.
struct ErrorFacts {
    std::string path;                 // the file concerned
    std::int64_t page = -1;           // the page concerned; -1: none
    std::string table;                // the table concerned
    int systemError = 0;              // errno (Linux) or GetLastError() (Windows); 0: none

    static ErrorFacts ofFile(std::string path, int systemError = 0) {
        ErrorFacts f;
        f.path = std::move(path);
        f.systemError = systemError;
        return f;
    }
    static ErrorFacts ofPage(std::string path, std::int64_t page) {
        ErrorFacts f;
        f.path = std::move(path);
        f.page = page;
        return f;
    }
    static ErrorFacts ofTable(std::string path, std::string table) {
        ErrorFacts f;
        f.path = std::move(path);
        f.table = std::move(table);
        return f;
    }
};

// Every failure of the engine: bad or hostile file, file in use, unsupported version,
// failed write. The message names the file and the cause.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, ErrorKind kind = ErrorKind::General, ErrorFacts facts = {})
        : std::runtime_error(message), kind_(kind), facts_(std::move(facts)) {}
    ErrorKind kind() const noexcept { return kind_; }
    const ErrorFacts& facts() const noexcept { return facts_; }

private:
    ErrorKind kind_;
    ErrorFacts facts_;
};

enum class ColumnType : std::uint8_t {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    OLE = 0x0B,
    Memo = 0x0C,
    GUID = 0x0F,
    Numeric = 0x10,  // Decimal
};

// Date/Time as Jet stores it: days since 1899-12-30, fraction = time of day.
struct DateTime {
    double days = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Currency as Jet stores it: an integer count of 1/10000.
struct Currency {
    std::int64_t scaled = 0;
    friend bool operator==(const Currency&, const Currency&) = default;
};

struct Guid {
    std::array<std::uint8_t, 16> bytes{};  // in the file's byte order
    friend bool operator==(const Guid&, const Guid&) = default;
};

// Decimal (Numeric): a 96-bit magnitude with sign and scale, kept exact.
struct Decimal {
    bool negative = false;
    std::uint8_t scale = 0;
    std::array<std::uint32_t, 3> magnitude{};  // little-endian words
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

using Bytes = std::vector<std::uint8_t>;

// Null | Boolean | Byte, Integer, Long | Single, Double | Currency | Date/Time |
// Text, Memo (UTF-8) | Binary, OLE | GUID | Decimal
using Value = std::variant<std::monostate, bool, std::int64_t, double, Currency, DateTime,
                           std::string, Bytes, Guid, Decimal>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

struct Column {
    std::string name;
    ColumnType type = ColumnType::Text;
    // Text: maximum length in characters (1..255). Binary: bytes. Other types: ignored on create.
    int length = 0;
    // Text and Binary: kept at full length among the fixed-size columns of the row (Access's
    // fixed-length fields); shorter texts are padded with spaces, shorter data with zero bytes.
    bool fixedLength = false;
    bool autoNumber = false;  // Long only
    bool required = false;
    int precision = 18;       // Numeric
    int scale = 0;            // Numeric
};

struct IndexColumn {
    std::string column;
    bool ascending = true;
};

struct Index {
    std::string name;
    std::vector<IndexColumn> columns;
    bool primaryKey = false;
    bool unique = false;
    bool ignoreNulls = false;
    bool required = false;
    bool foreignKey = false;  // relationship index: not maintained as a unique key of its own
};

struct TableDef {
    std::string name;
    std::vector<Column> columns;  // in column order
    std::vector<Index> indexes;

    // Position of a column by name, compared without regard to case; -1 when absent.
    int columnIndex(std::string_view columnName) const;
};

// Where a row lives: data page and row number on it.
struct RowId {
    std::uint32_t page = 0;
    std::uint16_t row = 0;
    friend bool operator==(const RowId&, const RowId&) = default;
    friend auto operator<=>(const RowId&, const RowId&) = default;
};

}  // namespace jet
