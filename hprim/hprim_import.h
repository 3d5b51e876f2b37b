// Lab files into the register: each message of a file becomes one record,
// appended through the dataset in shared mode as another workstation would
// append it (record locks, NOMINDEX kept in step), or is reported as a
// duplicate, ignored (no lipid result) or rejected with its reason. The
// incoming folder of the program is emptied the same way, each file moved
// to "traités/" or "rejetés/" with a note.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hprim/hprim_mapping.h"
#include "hprim/hprim_reader.h"

namespace dbf {
class TDbf;
}

namespace hprim {

enum class TOutcome : uint8_t { Imported, Duplicate, Ignored, Rejected };

struct TMessageReport {
    TOutcome Outcome = TOutcome::Rejected;
    int32_t RecNo = 0;    // the new record, or the one already there (0: none)
    std::string Reason;   // Rejected: why, in French
    std::string Line;     // the whole French report line
};

struct TFileReport {
    std::string Name;       // the file's name as shown
    std::string Rejection;  // why the whole file is refused ("" when read)
    std::vector<TMessageReport> Messages;
    // The incoming folder's file could not be moved ("" when it was).
    std::string MoveFailure;
    // The file refused, or any of its messages (or the file not moved).
    bool Rejected() const;
    // For the note and the summary: the file's refusal, or each rejected
    // message's patient and reason.
    std::string Reasons() const;
};

struct TImportOptions {
    bool DryRun = false;  // read and report only; the register is opened read-only
    TDate Today;          // the import date written in MEMOLDL
};

// The register's columns this import writes, and the French texts.
class TRegisterImport {
public:
    // Opens the register (a dBase table with the program's columns) shared,
    // with its index NOMINDEX on NOM (created when missing, as the program
    // does; a dry run opens read-only and creates nothing). Raises the
    // engine's errors.
    TRegisterImport(const std::string& tablePath, TMapping mapping, TImportOptions options);
    ~TRegisterImport();
    TRegisterImport(const TRegisterImport&) = delete;
    TRegisterImport& operator=(const TRegisterImport&) = delete;

    TFileReport ImportBytes(std::string_view bytes, const std::string& name);
    // A file that cannot be read is rejected with the system's reason.
    TFileReport ImportFile(const std::string& path);

private:
    struct TIdentity;
    TMessageReport ImportMessage(const TMessage& message, const std::string& fileName);
    int32_t FindDuplicate(const TIdentity& who);

    TMapping mapping_;
    TImportOptions options_;
    std::unique_ptr<dbf::TDbf> table_;
    bool indexed_ = false;
    std::vector<TIdentity> seen_;  // imported in this run (a dry run stores nothing)
};

// "3 examens importés, 1 doublon, 1 fichier rejeté : b.hpr (…)."; a dry
// run's "3 examens à importer, …".
std::string SummaryText(const std::vector<TFileReport>& files, bool dryRun = false);

// The folder the program takes lab files from, and its two subfolders.
constexpr const char* kDoneFolder = "traités";
constexpr const char* kRejectedFolder = "rejetés";
// Locked while a workstation imports the folder (hidden: never imported).
constexpr const char* kLockFileName = ".lipidia-import.lock";

// Why the folder cannot be the incoming folder ("" when it can): a symbolic
// link by its name, which the import does not follow (another user of a
// shared folder may have put it there).
std::string IncomingFolderRefusal(const std::string& folder);

// Imports every file of the folder (not its subfolders, not hidden files),
// in name order, and moves each into "traités/" (read, duplicates
// included) or "rejetés/" (the file or one of its messages refused), with
// a note beside it: NAME.compte-rendu.txt or NAME.motif.txt. A name already
// taken there gets " (2)", " (3)"... A file that cannot be moved stays and
// its report says so. Nothing is reached through a link: the folder's own
// name, "traités", "rejetés" or the lock file being a link refuses the
// import before anything moves, and the notes are made as new files.
// Raises an error (a French message) when another workstation is importing
// the folder or for such a link, and the engine's errors.
std::vector<TFileReport> ImportFolder(TRegisterImport& import, const std::string& folder);

}  // namespace hprim
