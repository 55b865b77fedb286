#pragma once
// "Сжать базу данных": stat.mdb rewritten without its free space and deleted rows. The copy is
// made beside it, read back and compared, and only then takes its place; a failure at any step
// leaves stat.mdb as it was.

#include <cstdint>
#include <functional>
#include <string>

namespace records {

class Connection;

struct CompactionSizes {
    std::uint64_t before = 0;  // bytes
    std::uint64_t after = 0;
};

// Refuses (Error, in Russian) like every write when stat.mdb cannot be written. Closes the
// connection's database for the time of the work (the caller closes its queries first); its
// next use opens the file again. `progress` gets 0..100. Throws Error saying the file is unchanged.
CompactionSizes CompactDatabase(Connection& connection, const std::function<void(int percent)>& progress = {});

// "База данных сжата." with the sizes before and after.
std::string CompactionDoneText(const CompactionSizes& sizes);

// A size as a user reads it: "840 КБ", "12,5 МБ".
std::string FileSizeText(std::uint64_t bytes);

}  // namespace records
