#pragma once
// The command line as UTF-8, the text form of the engine and the SQL layer. On Windows argv is
// in the ANSI code page, which turns every character outside it into '?' ('Иванов' on a Western
// system, a Cyrillic file name); the wide command line keeps them all.

#include <string>
#include <vector>

namespace common {

// Every argument after the program's name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Lets a Windows console show the UTF-8 a program prints; nothing elsewhere.
void UseUtf8Console();

}  // namespace common
