// Lab files into the register: each message of a file becomes one record,
// appended through the dataset in shared mode as another workstation would
// append it (record locks, NOMINDEX kept in step), or is reported as a
// duplicate, ignored (no lipid result) or rejected with its reason. The
// incoming folder of the program is emptied the same way, each file moved
// to "traités/" or "rejetés/" with a note.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hprim/hprim_mapping.h"
#include "hprim/hprim_reader.h"

namespace dbf {
class TDbf;
}

namespace hprim {

// Updated: the examination was on file and the message completed it
// (values it lacked) or corrected it (results of status C).
enum class TOutcome : uint8_t { Imported, Duplicate, Ignored, Rejected, Updated };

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
    // Moved, but its note could not be written whole ("" when it was).
    std::string NoteFailure;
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

    // Why the import stopped ("" while it goes on): a write to the register
    // failed (a full disk, say). Every later message is refused unread, so
    // that nothing more is stored beside a register whose index may lack
    // keys; the text says what to do, in French.
    const std::string& Stopped() const { return stop_; }

private:
    // An examination already known: a record of the register, or in a dry
    // run a message read earlier in the run.
    struct TIdentity {
        std::string Nom, Prenom;  // in the program's code page, as stored
        std::optional<TDate> Birth;
        TDate Exam;
        std::string LabFileNumber;                           // "" when unknown
        std::array<std::optional<int64_t>, rfCount> Values;  // hundredths of g/l
        int32_t RecNo = 0;                                   // 0: read in this run
    };
    TMessageReport ImportMessage(const TMessage& message, const std::string& fileName);
    bool SameExamination(const TIdentity& known, const TIdentity& who) const;
    std::optional<TIdentity> FindExisting(const TIdentity& who);
    void Remember(const TIdentity& id);
    static std::string SeenKey(const TIdentity& id);
    bool WriteFailed() const;
    void StopOnWriteError();
    void StopAfter(const std::string& engineMessage);

    TMapping mapping_;
    TImportOptions options_;
    std::unique_ptr<dbf::TDbf> table_;
    bool indexed_ = false;
    // A dry run's messages, by folded name and exam date, so that each
    // message is compared with those of its patient and day only (the real
    // run finds its own in the register).
    std::unordered_map<std::string, std::vector<TIdentity>> seen_;
    std::string stop_;
};

// "3 examens importés, 1 doublon, 1 fichier rejeté : b.hpr (…)."; a dry
// run's "3 examens à importer, …"; then why the import stopped, if it did
// (TRegisterImport::Stopped).
std::string SummaryText(const std::vector<TFileReport>& files, bool dryRun = false, const std::string& stopped = "");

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
// a note beside it: NAME.compte-rendu.txt or NAME.motif.txt (for a name
// too long to take the suffix, its beginning, "… (1)" and the suffix). A
// name already taken there gets " (2)", " (3)"... A file that cannot be moved stays and
// its report says so. Nothing is reached through a link: the folder's own
// name, "traités", "rejetés" or the lock file being a link refuses the
// import before anything moves, and the notes are made as new files.
// Raises an error (a French message) when another workstation is importing
// the folder or for such a link, and the engine's errors.
std::vector<TFileReport> ImportFolder(TRegisterImport& import, const std::string& folder);

}  // namespace hprim
