/*
 * Turns a plan of file renames into a text journal, then carries the plan out in steps that each
 * look first at where a file now is. BeginSwitch puts the journal in place and CompleteSwitch does
 * the renames from the same plan. FinishInterruptedSwitch rebuilds the plan from a journal left on
 * disk and hands it to the same CompleteSwitch, so a first run and a resumed one share one path.
 */
#include "engine/table/dbf_switch.h"

#include <sstream>

#include "engine/table/dbf_common.h"
#include "platform/exceptions.h"

namespace dbf {

namespace {

// Parse compares the first line with this text exactly, so changing it makes journals already on
// disk unreadable.
constexpr const char* kJournalHead = "lipidia switch 1";

// Each value takes one line, so a name must not hold a line break.
std::string Serialize(const TSwitchPlan& plan) {
    std::string text = std::string(kJournalHead) + "\n";
    text += "staged " + plan.Staged + "\n";
    text += "aside " + plan.Aside + "\n";
    for (const std::string& n : plan.Old) text += "old " + n + "\n";
    for (const std::string& n : plan.New) text += "new " + n + "\n";
    return text + "end\n";
}

// A plain name of the table's folder: no '/', not "." or "..", not empty.
bool PlainName(const std::string& n) { return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos; }

// Splits each line at its first blank only: "old my file.dbf" gives key "old" and value "my
// file.dbf". Old and New are appended to, so plan must come in empty; on false it may be partly
// filled.
bool Parse(const std::string& text, TSwitchPlan& plan) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kJournalHead) return false;
    bool ended = false;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "end") ended = true;
        else if (key == "staged") plan.Staged = value;
        else if (key == "aside") plan.Aside = value;
        else if (key == "old") plan.Old.push_back(value);
        else if (key == "new") plan.New.push_back(value);
        else return false;
    }
    // A text without its "end" line counts as cut short and is refused.
    if (!ended || !PlainName(plan.Staged) || plan.Aside.empty()) return false;
    for (const auto* list : {&plan.Old, &plan.New})
        for (const std::string& n : *list)
            if (!PlainName(n)) return false;
    // Checking name by name refuses "../x" and "/x" (its first part is empty), which keeps the old
    // files below the table's folder.
    std::istringstream parts(plan.Aside);
    for (std::string part; std::getline(parts, part, '/');)
        if (!PlainName(part)) return false;
    return true;
}

[[noreturn]] void Failed() { throw WriteFailure(false); }

// Opens one level at a time: for "a/b", a inside folder, then b inside a. An empty path gives
// null, so the plan must name at least one folder.
std::unique_ptr<platform::TFolder> OpenAside(platform::TFolder& folder, const std::string& aside) {
    std::istringstream parts(aside);
    std::unique_ptr<platform::TFolder> at;
    for (std::string part; std::getline(parts, part, '/');) at = (at ? *at : folder).OpenFolder(part);
    return at;
}

bool Contains(const std::vector<std::string>& names, const std::string& n) {
    for (const std::string& x : names)
        if (x == n) return true;
    return false;
}

}  // namespace

std::string SwitchJournalName(const std::string& tableName) { return tableName + ".switch"; }

std::unique_ptr<platform::TFile> BeginSwitch(platform::TFolder& folder, const std::string& tableName,
                                             const TSwitchPlan& plan) {
    const std::string text = Serialize(plan);
    std::string temporary;
    std::unique_ptr<platform::TFile> journal = folder.CreateTemporary("." + tableName + ".switch-", "", temporary);
    const int64_t size = static_cast<int64_t>(text.size());
    // A short write counts as a failure too. The journal's real name does not exist yet, so the
    // old set stays in force.
    if (journal->WriteAt(text.data(), size, 0) != size || !journal->Flush()) {
        journal.reset();
        folder.Delete(temporary);
        Failed();
    }
    journal.reset();
    // Held exclusively from before it is in place: no other open can carry
    // it out while this one does.
    journal = folder.OpenFile(temporary, platform::faReadWrite, platform::fsDenyWrite, platform::ocOpenExisting);
    if (!folder.Rename(temporary, folder, SwitchJournalName(tableName)) || !folder.Sync()) Failed();
    return journal;
}

void CompleteSwitch(platform::TFolder& folder, const std::string& tableName, const TSwitchPlan& plan) {
    std::unique_ptr<platform::TFolder> aside = OpenAside(folder, plan.Aside);
    std::unique_ptr<platform::TFolder> staged;
    // The staged folder can be gone while the journal is back, if a power cut lost only the
    // journal's deletion. The new files are then already in place.
    if (folder.Kind(plan.Staged) == platform::fkFolder) staged = folder.OpenFolder(plan.Staged);
    // An old file goes aside unless it went already; a new one comes in
    // from the staged folder unless it came already.
    auto putAside = [&](const std::string& n) {
        if (folder.Kind(n) == platform::fkFile && aside->Kind(n) == platform::fkMissing &&
            !folder.Rename(n, *aside, n, false))
            Failed();
    };
    // With Old {a, b} and New {a, c}, b goes aside here; a waits for the loop below, so its
    // replacement follows at once.
    for (const std::string& n : plan.Old)
        if (!Contains(plan.New, n)) putAside(n);
    for (const std::string& n : plan.New) {
        // Tested before putAside, so a new file already in place is not taken for an old one.
        if (!staged || staged->Kind(n) != platform::fkFile) continue;
        if (Contains(plan.Old, n)) putAside(n);
        if (!staged->Rename(n, folder, n)) Failed();
    }
    // The renames must be on disk before the journal goes, or a cut could leave a mix with nothing
    // to finish it.
    if (!aside->Sync() || (staged && !staged->Sync()) || !folder.Sync()) Failed();
    if (!folder.Delete(SwitchJournalName(tableName))) Failed();
    if (staged) {
        staged.reset();
        folder.RemoveTree(plan.Staged);
    }
    if (!folder.Sync()) Failed();
}

void FinishInterruptedSwitch(const std::string& path) {
    const std::string tableName = platform::NameOf(path);
    const std::string journalName = SwitchJournalName(tableName);
    // The suffix must stay the one SwitchJournalName adds.
    if (platform::KindOf(path + ".switch") != platform::fkFile) return;
    std::unique_ptr<platform::TFolder> folder = platform::OpenFolder(platform::FolderOf(path));
    // Another program carrying it out holds the journal: wait for it.
    std::unique_ptr<platform::TFile> journal;
    // Widened before the multiplication, so a long limit does not overflow.
    const int64_t deadline = platform::MonotonicMicros() + int64_t(platform::LockWaitLimit()) * 1000;
    for (;;) {
        if (folder->Kind(journalName) != platform::fkFile) return;  // done meanwhile
        try {
            journal = folder->OpenFile(journalName, platform::faReadWrite, platform::fsDenyWrite,
                                       platform::ocOpenExisting);
            break;
        } catch (const platform::EFOpenError& e) {
            // The holder may delete the journal between the look above and this open; the switch
            // is then complete.
            if (e.Reason() == platform::EFOpenError::frNotFound) return;
            if (e.Reason() != platform::EFOpenError::frSharing || platform::MonotonicMicros() > deadline)
                throw EDbfError(EDbfError::ekFileLocked,
                                platform::Format("The files of \"%s\" are being switched (a restore); try again.",
                                                 path.c_str()));
        }
        platform::Sleep(10);
    }
    TSwitchPlan plan;
    const std::string text = platform::ReadWholeFile(*journal, folder->PathOf(journalName), 1 << 20);
    // Raised before any rename, and the journal stays, so later opens are refused as well.
    if (!Parse(text, plan))
        throw EDbfError(EDbfError::ekInvalidFile,
                        platform::Format("The switch journal \"%s\" can not be read.", folder->PathOf(journalName).c_str()));
    CompleteSwitch(*folder, tableName, plan);
}

}  // namespace dbf
