// Writes the empty stat.mdb delivered beside the program: a new Jet 4 database holding the
// table Tests as the records layer declares it (Counter an autonumber with the primary key).
//   make_empty_stat OUTPUT

#include <filesystem>
#include <iostream>

#include "records/tests_table.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_empty_stat OUTPUT\n";
        return 2;
    }
    const std::string path = argv[1];
    std::error_code ec;
    std::filesystem::remove(path, ec);  // the build's own output, made again from scratch
    try {
        records::CreateStatDatabase(path);
    } catch (const std::exception& e) {
        std::filesystem::remove(path, ec);
        std::cerr << "make_empty_stat: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
