// dbftool's backup commands: backup TABLE DIR, restore DIR TABLE.
//
// backup copies the table with its memo and index files into DIR as one
// consistent set and checks the copy; it is refused while another program
// has the table open to write. restore puts such a set back, refused while
// the table is open to write anywhere. Both print the records of the set
// and any fault the check of the copy found (exit code 1 then).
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
        return Report(dbf::BackupTable(args[0], args[1]), "backup in", args[1]);
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() == platform::EFOpenError::frSharing) Refused(args[0], "backup");
        throw;
    }
}

int RunRestore(const Args& args) {
    if (args.size() != 2) throw UsageError{"expected DIR TABLE"};
    try {
        WarnIfOpenFolderOf(args[1]);
        return Report(dbf::RestoreTable(args[0], args[1]), "restored", args[1]);
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() == platform::EFOpenError::frSharing) Refused(args[1], "restore");
        throw;
    }
}

DbfToolCommand regBackup("backup", "backup TABLE DIR", &RunBackup);
DbfToolCommand regRestore("restore", "restore DIR TABLE", &RunRestore);

}  // namespace
}  // namespace dbftool
