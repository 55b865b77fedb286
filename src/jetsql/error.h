#pragma once
// The one failure type of the SQL layer: syntax errors, unknown names, type mismatches and
// the engine's own errors passed on with their text. The message is meant for the user.

#include <optional>
#include <stdexcept>

#include "jet/value.h"

namespace jetsql {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A failure of the engine under a statement: its words, its kind and facts kept.
    explicit Error(const jet::Error& cause) : std::runtime_error(cause.what()), engine_(cause) {}
    // The engine's failure behind this one; null for the SQL layer's own.
    const jet::Error* engineCause() const { return engine_ ? &*engine_ : nullptr; }

private:
    std::optional<jet::Error> engine_;
};

}  // namespace jetsql
