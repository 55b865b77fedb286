#pragma once
// Jet SQL text to a statement tree. One statement per call; a trailing ';' is allowed.

#include <string_view>

#include "jetsql/ast.h"

namespace jetsql {

// Throws Error "Syntax error at position N near 'word': ..." on anything it cannot read.
ast::Statement parse(std::string_view sql);

}  // namespace jetsql
