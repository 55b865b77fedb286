#pragma once
// Files written by our engine for the oracle tests: made once per test process in a scratch
// folder, listed as (path, table) for every table the readers must agree on.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oracle {

std::vector<std::pair<std::string, std::string>> writtenFiles();

// Every Jet 4 sample and every written file, compacted once per test process.
struct CompactedFile {
    std::string original;
    std::string compacted;
    std::map<std::string, std::string> ids;  // a table's old id to its new one, as decimal text
};
std::vector<CompactedFile> compactedFiles();

}  // namespace oracle
