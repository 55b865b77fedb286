#pragma once
// Jet 4 text: UTF-16LE, or the "compressed Unicode" form that starts with FF FE and keeps
// characters below U+0100 in one byte, switching modes at each 00 byte.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

// Appends UTF-16LE (an odd last byte is dropped) as UTF-8; unpaired surrogates become U+FFFD.
void appendUtf16AsUtf8(std::string& out, std::span<const std::uint8_t> utf16);

// Decodes a stored text value, compressed or not, replacing the contents of `out`.
void decodeText(std::span<const std::uint8_t> stored, std::string& out);
std::string decodeText(std::span<const std::uint8_t> stored);

// UTF-8 to UTF-16LE bytes (malformed UTF-8 becomes U+FFFD).
std::vector<std::uint8_t> utf8ToUtf16(std::string_view utf8);

// The first UTF-16 code units of a UTF-8 text, as utf8ToUtf16 gives them, into `out` (at most
// `max`); returns how many were written. Reads no further than it needs.
std::size_t firstUtf16Units(std::string_view utf8, char16_t* out, std::size_t max);

// The stored form of a text value: compressed when `allowCompression` and it is shorter,
// otherwise plain UTF-16LE.
std::vector<std::uint8_t> encodeText(std::string_view utf8, bool allowCompression);

// As encodeText, appended to `out`; returns the text's UTF-16 units (its length as Jet counts it).
std::size_t appendEncodedText(std::string_view utf8, bool allowCompression, std::vector<std::uint8_t>& out);

// Number of UTF-16 code units of a UTF-8 text: what Jet counts as the text's length.
std::size_t utf16Length(std::string_view utf8);

// Names (tables, columns, indexes) compare as Jet compares them: without regard to letter case,
// for Latin and Cyrillic letters alike.
std::string foldCase(std::string_view utf8);
bool sameName(std::string_view a, std::string_view b);

}  // namespace jet
