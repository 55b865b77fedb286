#include "jetsql/lexer.h"

#include "jetsql/error.h"

namespace jetsql {

namespace {

bool isWordStart(unsigned char c) {
    // Bytes of multi-byte UTF-8 sequences count as letters: Cyrillic names are common.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool isWordChar(unsigned char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void fail(std::string_view sql, std::size_t offset, const std::string& what) {
    throw Error(ErrorKind::Syntax, "Syntax error at position " + std::to_string(characterPosition(sql, offset)) +
                ": " + what);
}

}  // namespace

std::size_t characterPosition(std::string_view sql, std::size_t offset) {
    std::size_t pos = 1;
    for (std::size_t i = 0; i < offset && i < sql.size(); ++i) {
        if ((static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80) ++pos;
    }
    return pos;
}

std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> out;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        Token t;
        t.offset = i;
        if (isWordStart(c)) {
            std::size_t j = i;
            while (j < n && isWordChar(static_cast<unsigned char>(sql[j]))) ++j;
            t.kind = TokenKind::Word;
            t.text = std::string(sql.substr(i, j - i));
            i = j;
        } else if (isDigit(static_cast<char>(c)) || (c == '.' && i + 1 < n && isDigit(sql[i + 1]))) {
            std::size_t j = i;
            while (j < n && isDigit(sql[j])) ++j;
            if (j < n && sql[j] == '.') {
                ++j;
                while (j < n && isDigit(sql[j])) ++j;
            }
            if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < n && (sql[k] == '+' || sql[k] == '-')) ++k;
                if (k < n && isDigit(sql[k])) {
                    while (k < n && isDigit(sql[k])) ++k;
                    j = k;
                }
            }
            if (j < n && isWordStart(static_cast<unsigned char>(sql[j]))) {
                std::size_t k = j;
                while (k < n && isWordChar(static_cast<unsigned char>(sql[k]))) ++k;
                fail(sql, i, "malformed number '" + std::string(sql.substr(i, k - i)) + "'");
            }
            t.kind = TokenKind::Number;
            t.text = std::string(sql.substr(i, j - i));
            i = j;
        } else if (c == '\'' || c == '"') {
            t.kind = TokenKind::Text;
            std::size_t j = i + 1;
            for (;;) {
                if (j >= n) fail(sql, i, "unterminated text literal");
                if (sql[j] == static_cast<char>(c)) {
                    if (j + 1 < n && sql[j + 1] == static_cast<char>(c)) {
                        t.text += static_cast<char>(c);
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                t.text += sql[j++];
            }
            i = j;
        } else if (c == '[') {
            const std::size_t close = sql.find(']', i + 1);
            if (close == std::string_view::npos) fail(sql, i, "unterminated name '['");
            t.kind = TokenKind::Quoted;
            t.text = std::string(sql.substr(i + 1, close - i - 1));
            if (t.text.empty()) fail(sql, i, "empty name '[]'");
            i = close + 1;
        } else if (c == '#') {
            const std::size_t close = sql.find('#', i + 1);
            if (close == std::string_view::npos) fail(sql, i, "unterminated date literal '#'");
            t.kind = TokenKind::Date;
            t.text = std::string(sql.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            t.kind = TokenKind::Symbol;
            const char next = i + 1 < n ? sql[i + 1] : '\0';
            switch (c) {
            case '<':
                t.text = (next == '>' || next == '=') ? std::string{'<', next} : "<";
                break;
            case '>':
                t.text = next == '=' ? ">=" : ">";
                break;
            case '(': case ')': case ',': case '.': case '*': case ';': case '=':
            case '+': case '-': case '/': case '&':
                t.text = std::string(1, static_cast<char>(c));
                break;
            default:
                fail(sql, i, "unexpected character '" + std::string(1, static_cast<char>(c)) + "'");
            }
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.kind = TokenKind::End;
    end.offset = n;
    out.push_back(std::move(end));
    return out;
}

}  // namespace jetsql
