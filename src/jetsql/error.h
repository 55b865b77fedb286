#pragma once
// The one failure type of the SQL layer: syntax errors, unknown names, type mismatches and
// the engine's own errors passed on with their text. The message is English, for the command
// line tool and logs; a user interface words the failure in its own language from its kind and
// facts.

#include <optional>
#include <stdexcept>
#include <string>

#include "jet/value.h"

namespace jetsql {

enum class ErrorKind : std::uint8_t {
    General,          // the rest: statement forms this layer refuses, names given twice, ...
    Engine,           // the engine failed under the statement: engineCause()
    Syntax,           // the statement cannot be read
    UnknownTable,     // facts().table
    UnknownColumn,    // facts().column (and facts().table where the statement names it)
    TypeMismatch,     // values or a value and a column of types that do not meet; facts().column where known
    Overflow,         // a number too large for its column or sum; facts().column where known
    TextTooLong,      // facts().column
    NullNotAllowed,   // facts().column
    TableExists,      // facts().table
    InvalidPattern,   // a LIKE pattern with a `[` never closed or a range backwards
};

// What an Error knows besides its kind. Empty where unknown.
struct ErrorFacts {
    std::string table;
    std::string column;
};

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    explicit Error(const char* message) : std::runtime_error(message) {}
    Error(ErrorKind kind, const std::string& message, ErrorFacts facts = {})
        : std::runtime_error(message), kind_(kind), facts_(std::move(facts)) {}
    // A failure of the engine under a statement: its words, its kind and facts kept.
    explicit Error(const jet::Error& cause)
        : std::runtime_error(cause.what()), kind_(ErrorKind::Engine), engine_(cause) {}
    // The engine's failure behind this one; null for the SQL layer's own.
    const jet::Error* engineCause() const { return engine_ ? &*engine_ : nullptr; }
    ErrorKind kind() const { return kind_; }
    const ErrorFacts& facts() const { return facts_; }

private:
    ErrorKind kind_ = ErrorKind::General;
    ErrorFacts facts_;
    std::optional<jet::Error> engine_;
};

}  // namespace jetsql
