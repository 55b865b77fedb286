// Any text as a Jet SQL statement: the lexer and parser may only answer with jetsql::Error, and
// the date-literal, case-folding and comparison rules must take any bytes. Needs no engine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "jetsql/error.h"
#include "jetsql/parser.h"
#include "jetsql/values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        jetsql::parse(text);
    } catch (const jetsql::Error&) {
    }
    if (const auto d = jetsql::parseDateLiteral(text)) jetsql::valueToText(*d);
    const std::string folded = jetsql::foldCase(text);
    // Folding must not change how a text compares.
    if (jetsql::compareTextNoCase(text, folded) != 0) __builtin_trap();
    try {
        jet::Column c;
        c.name = "c";
        c.type = jet::ColumnType::Long;
        jetsql::coerceToColumn(std::string(text), c);
        c.type = jet::ColumnType::DateTime;
        jetsql::coerceToColumn(std::string(text), c);
    } catch (const jetsql::Error&) {
    }
    return 0;
}
