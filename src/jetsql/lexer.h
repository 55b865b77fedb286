#pragma once
// Splits a Jet SQL statement into tokens. Words are not classified here: whether `DateTime`
// is a type name or a column depends on where the parser meets it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jetsql {

enum class TokenKind {
    Word,        // bare word: keyword or identifier
    Quoted,      // [bracketed identifier]
    Number,      // 12, 12.5, 1E3
    Text,        // 'single' or "double" quoted text, quotes undoubled
    Date,        // #...#, the text between the hashes
    Symbol,      // ( ) , . * ; = <> < <= > >= + - /
    End,
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;     // word as written, unquoted content, or the symbol
    std::size_t offset = 0;  // byte offset in the statement
};

// Throws Error naming the position of an unterminated quote, bracket or date, or a stray character.
std::vector<Token> tokenize(std::string_view sql);

// 1-based character position of a byte offset, for messages (UTF-8 aware).
std::size_t characterPosition(std::string_view sql, std::size_t offset);

}  // namespace jetsql
