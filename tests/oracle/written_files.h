#pragma once
// Files written by our engine for the oracle tests: made once per test process in a scratch
// folder, listed as (path, table) for every table the readers must agree on.

#include <string>
#include <utility>
#include <vector>

namespace oracle {

std::vector<std::pair<std::string, std::string>> writtenFiles();

}  // namespace oracle
