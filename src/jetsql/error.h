#pragma once
// The one failure type of the SQL layer: syntax errors, unknown names, type mismatches and
// the engine's own errors passed on with their text. The message is meant for the user.

#include <stdexcept>

namespace jetsql {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace jetsql
