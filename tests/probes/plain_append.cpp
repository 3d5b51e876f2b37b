// A program built on the engine as another developer would write one: it
// links lipidia_engine, opens a table shared and appends one record, with
// NAME=VALUE in a character field. Prints the record's number, or the
// engine's message on stderr and exits with 1.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/table/dbf_dbffile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plain_append TABLE NAME=VALUE\n");
        return 2;
    }
    const std::string assignment = argv[2];
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) return 2;
    try {
        dbf::TDbfFile table;
        table.SetFileName(argv[1]);
        table.SetMode(dbf::pmSharedOpen);
        table.OpenTable();
        std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
        table.BlankRecord(record.data());
        const std::string value = assignment.substr(equals + 1);
        table.SetFieldValue(table.FieldIndex(assignment.substr(0, equals)), dbf::ftString, record.data(),
                            value.c_str());
        const int32_t recNo = table.InsertRecord(record.data());
        table.SyncChanges();
        std::printf("%d\n", recNo);
        table.CloseTable();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
