// dbftool check TABLE [--repair]: the check the program makes at start,
// with every index entry and every memo value looked at, and its repair.
//
// Exit status: 0 the table is sound, 1 faults were found (and, with
// --repair, some remain: lost records and memo damage only a backup
// mends), 2 every fault found was repaired.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/index/dbf_tablecheck.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "tools/dbftool.h"

namespace dbftool {
namespace {

void PrintFaults(const dbf::TTableCheck& c) {
    for (const std::string& f : c.TableFaults) std::printf("%s\n", f.c_str());
    for (const std::string& f : c.IndexFaults) std::printf("%s\n", f.c_str());
}

int RunCheck(const Args& args) {
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--repair"))
        throw UsageError{"expected TABLE [--repair]"};
    const std::string& table = args[0];
    const dbf::TTableCheck found = dbf::CheckTable(table, INT32_MAX);
    if (found.Ok()) {
        std::printf("%s: sound, %d records\n", table.c_str(), found.Records);
        return 0;
    }
    PrintFaults(found);
    if (args.size() == 1 || !found.Repairable()) {
        if (found.NeedsRestore())
            std::printf("%s: damaged; restore its latest backup (dbftool restore)\n", table.c_str());
        else if (found.Repairable())
            std::printf("%s: damaged; dbftool check %s --repair mends it\n", table.c_str(), table.c_str());
        else
            std::printf("%s: damaged\n", table.c_str());
        return 1;
    }
    try {
        dbf::RepairTable(table);
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() != platform::EFOpenError::frSharing) throw;
        throw std::runtime_error("dbftool check: \"" + table +
                                 "\" is open for changes in another program; close it and try again");
    }
    const dbf::TTableCheck after = dbf::CheckTable(table, INT32_MAX);
    if (!after.Ok()) {
        std::printf("after the repair:\n");
        PrintFaults(after);
        std::printf("%s: %s\n", table.c_str(),
                    after.NeedsRestore() ? "still damaged; restore its latest backup (dbftool restore)"
                                         : "still damaged");
        return 1;
    }
    std::printf("%s: repaired, %d records\n", table.c_str(), after.Records);
    return 2;
}

DbfToolCommand regCheck("check", "check TABLE [--repair]", &RunCheck);

}  // namespace
}  // namespace dbftool
