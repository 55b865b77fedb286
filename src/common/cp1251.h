#pragma once
// The one Windows-1251 codec of the project. The tester's texts and config.ini are
// Windows-1251 bytes; everything inside the program is UTF-8.

#include <string>
#include <string_view>

namespace common {

// Every byte has a character, so decoding never fails.
std::string cp1251ToUtf8(std::string_view bytes);
// The same, appended to `out`: lets a caller decoding many short texts reuse its strings.
void appendCp1251AsUtf8(std::string& out, std::string_view bytes);

// Characters Windows-1251 cannot hold become '?', as the Windows conversion does.
// Malformed UTF-8 sequences are treated the same way.
std::string utf8ToCp1251(std::string_view utf8);

// Whether the text can be stored as Windows-1251 without loss.
bool fitsCp1251(std::string_view utf8);

}  // namespace common
