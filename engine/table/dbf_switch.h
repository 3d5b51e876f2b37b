// Switching a table's files for others as one step (a restore): every open
// that follows, by any program of ours, sees the old set or the new one,
// never a mix.
//
// The new files wait, forced, in a staged folder inside the table's folder.
// A journal beside the table (TABLE.switch, e.g. lipidia.dbf.switch) then
// names the staged folder, the folder the old files go to, the old files
// and the new ones; it is written under a temporary name, forced, renamed
// into place and its folder forced: from that moment the switch is decided.
// Then each old file is renamed into the aside folder and each new one into
// place, the folders are forced, and the journal and the staged folder go.
//
//   cut before the journal is in place: the old set, and a staged folder
//     that the check names as a stray and the repair removes;
//   cut after: the next open of the table (TDbfFile::OpenTable, whatever
//     its mode) carries the switch out before reading anything; each step
//     looks at where each file is, so a switch cut again completes again.
//
// Whoever carries a switch out holds the journal open exclusively (a share
// lock): a second program opening the table meanwhile waits for it, for
// at most the lock wait limit, then is refused.
//
// Journal, text lines:
//   lipidia switch 1
//   staged NAME          the staged folder, in the table's folder
//   aside PATH           the folder for the old files, relative to the
//                        table's folder, '/' between its names
//   old NAME             one per file of the table before (may be none)
//   new NAME             one per file of the new set
//   end
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace dbf {

struct TSwitchPlan {
    std::string Staged;
    std::string Aside;
    std::vector<std::string> Old;
    std::vector<std::string> New;
};

// The journal's name beside table (a file name, no folder).
std::string SwitchJournalName(const std::string& tableName);

// Decides the switch: writes the journal into folder (the table's), forced
// with its folder. Answers the journal, held open exclusively; keep it
// until CompleteSwitch returns. Raises EDbfWriteError when a write fails.
// REQUIRES: the staged folder holds every new file, forced; the aside
// folder exists.
std::unique_ptr<platform::TFile> BeginSwitch(platform::TFolder& folder, const std::string& tableName,
                                             const TSwitchPlan& plan);

// Carries the decided switch out, then deletes the journal and the staged
// folder, forcing each folder it changed. Raises EDbfWriteError when a
// rename fails (the journal stays: the next open tries again).
void CompleteSwitch(platform::TFolder& folder, const std::string& tableName, const TSwitchPlan& plan);

// At every open of a table file at path: a journal beside it is carried
// out first. Does nothing (one name looked up) when there is none.
void FinishInterruptedSwitch(const std::string& path);

}  // namespace dbf
