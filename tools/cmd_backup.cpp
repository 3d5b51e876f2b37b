// dbftool's backup commands: backup TABLE DIR, restore DIR TABLE.
//
// backup copies the table with its memo and index files into DIR as one
// whole set with its manifest and checks the copy, while other programs
// go on using the table (their writes wait for the copy). restore checks
// a set and puts it back as one switch, the replaced files kept aside;
// refused while the table is open to write anywhere. Both print the
// records of the set and any fault the check found (exit code 1 then).
#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/dataset/dbf_backup.h"
#include "platform/file.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

int Report(const dbf::TBackupResult& r, const char* what, const std::string& where) {
    for (const std::string& f : r.Faults) std::printf("%s\n", f.c_str());
    if (!r.Faults.empty()) {
        std::printf("%s %s, with the faults above (records: %d)\n", what, where.c_str(), r.Records);
        return 1;
    }
    std::printf("%s %s: %d records, checked\n", what, where.c_str(), r.Records);
    return 0;
}

// The sharing refusal in words a user acts on.
[[noreturn]] void Refused(const std::string& table, const char* command) {
    throw std::runtime_error("dbftool " + std::string(command) + ": \"" + table +
                             "\" is open for changes in another program; close it and try again");
}

int RunBackup(const Args& args) {
    if (args.size() != 2) throw UsageError{"expected TABLE DIR"};
    try {
        WarnIfOpenFolder(args[1]);
        const dbf::TBackupResult r = dbf::BackupTable(args[0], args[1]);
        const int code = Report(r, "backup in", args[1]);
        std::printf("writers held off for %.1f ms\n", double(r.HeldMicros) / 1000.0);
        return code;
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() == platform::EFOpenError::frSharing) Refused(args[0], "backup");
        throw;
    }
}

int RunRestore(const Args& args) {
    if (args.size() != 2) throw UsageError{"expected DIR TABLE"};
    try {
        WarnIfOpenFolderOf(args[1]);
        const dbf::TBackupResult r = dbf::RestoreTable(args[0], args[1]);
        if (!r.Aside.empty()) std::printf("the replaced files are in %s\n", r.Aside.c_str());
        return Report(r, "restored", args[1]);
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() == platform::EFOpenError::frSharing) Refused(args[1], "restore");
        throw;
    }
}

DbfToolCommand regBackup("backup", "backup TABLE DIR", &RunBackup);
DbfToolCommand regRestore("restore", "restore DIR TABLE", &RunRestore);

}  // namespace
}  // namespace dbftool
