// Writes the empty stat.mdb delivered beside the program: a new Jet 4 database holding the
// table Tests, whose Counter is an autonumber with the primary key.
//   make_empty_stat OUTPUT

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "jet/database.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_empty_stat OUTPUT\n";
        return 2;
    }
    const std::string path = argv[1];
    std::error_code ec;
    std::filesystem::remove(path, ec);  // the build's own output, made again from scratch
    auto text = [](const char* name, int length) {
        jet::Column c;
        c.name = name;
        c.type = jet::ColumnType::Text;
        c.length = length;
        return c;
    };
    auto typed = [](const char* name, jet::ColumnType type) {
        jet::Column c;
        c.name = name;
        c.type = type;
        return c;
    };
    jet::TableDef tests;
    tests.name = "Tests";
    jet::Column counter = typed("Counter", jet::ColumnType::Long);
    counter.autoNumber = true;
    tests.columns = {counter,
                     text("DeviceID", 50),
                     typed("SerialNo", jet::ColumnType::Long),
                     typed("DateTime", jet::ColumnType::DateTime),
                     text("AlcoholContent", 255),
                     text("Units", 50),
                     text("Temp", 255),
                     text("TestMode", 50),
                     typed("Calibr", jet::ColumnType::DateTime),
                     text("GPSLOD", 255),
                     text("GPSLAD", 255),
                     text("Field1", 50),
                     text("Field2", 50),
                     text("Field3", 50),
                     text("Field4", 50),
                     text("Field5", 50),
                     text("Field6", 255),
                     text("Field7", 255),
                     text("Field8", 255),
                     text("Field9", 255),
                     text("Field10", 255)};
    jet::Index pk;
    pk.name = "PrimaryKey";
    pk.columns = {{"Counter", true}};
    pk.primaryKey = true;
    pk.unique = true;
    pk.required = true;
    tests.indexes = {pk};
    try {
        auto db = jet::Database::create(path);
        db->createTable(tests);
    } catch (const jet::Error& e) {
        std::filesystem::remove(path, ec);
        std::cerr << "make_empty_stat: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
