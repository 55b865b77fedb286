#pragma once
// The names Access allows for tables and columns, and the names kept for the engine's own tables.

#include <string>
#include <string_view>

namespace jet {

// Why Access would refuse `name` for a table or column (up to 64 characters; no leading space;
// no control characters; none of . ! ` [ ]); empty when the name is allowed.
std::string objectNameProblem(std::string_view name);

// Tables named MSys... belong to the database engine (its catalog, rights, relationships).
bool isSystemTableName(std::string_view name);

}  // namespace jet
