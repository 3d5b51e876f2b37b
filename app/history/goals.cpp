#include "app/history/goals.h"

#include <cmath>

#include "engine/dataset/dbf.h"
#include "engine/table/dbf_newtable.h"
#include "platform/codepage.h"
#include "platform/file.h"

namespace lipidia {

namespace {

constexpr dbf::TColumnDef kColumns[] = {
    {"NOM", 'C', 100, 0}, {"PRENOM", 'C', 150, 0}, {"NAISSANCE", 'C', 10, 0}, {"OBJECTIF", 'N', 6, 2}};

// The table made under a temporary name and renamed into place without
// replacing: a table another workstation made meanwhile is kept.
void MakeTable(const std::string& folderPath) {
    std::unique_ptr<platform::TFolder> folder = platform::GetFileSystem().OpenFolder(folderPath);
    if (folder->Kind(kGoalsTable) != platform::fkMissing) return;
    std::string temporary;
    folder->CreateTemporary("objectifs~", ".dbf", temporary).reset();
    try {
        dbf::TDbfFile table;
        dbf::CreateNewTable(table, folder->PathOf(temporary), kColumns, {.UseFloatFields = true});
        table.CloseTable();
    } catch (...) {
        folder->Delete(temporary);
        throw;
    }
    if (!folder->Rename(temporary, *folder, kGoalsTable, false)) folder->Delete(temporary);
    folder->Sync();
}

}  // namespace

TLdlGoals::TLdlGoals(std::string folder) : folder_(folder.empty() ? std::string(".") : std::move(folder)) {}

TLdlGoals::~TLdlGoals() {
    try {
        if (table_) table_->Close();
    } catch (...) {
    }
}

bool TLdlGoals::Open(bool create) {
    if (table_) return true;
    const std::string path = platform::JoinPath(folder_, kGoalsTable);
    if (!platform::GetFileSystem().FileExists(path)) {
        if (!create) return false;
        MakeTable(folder_);
    }
    auto t = std::make_unique<dbf::TDbf>();
    t->SetFilePath(platform::JoinPath(folder_, ""));
    t->SetTableName(kGoalsTable);
    t->SetUseFloatFields(true);
    t->Open();
    table_ = std::move(t);
    return true;
}

bool TLdlGoals::Find(const TPatient& patient) {
    dbf::TDbf& t = *table_;
    const int32_t codePage = platform::GetACP();
    dbf::TField& nom = t.FieldByName("NOM");
    dbf::TField& prenom = t.FieldByName("PRENOM");
    dbf::TField& naissance = t.FieldByName("NAISSANCE");
    for (t.First(); !t.Eof(); t.Next()) {
        if (!SameName(codePage, nom.AsString(), patient.Nom)) continue;
        if (!SameName(codePage, prenom.AsString(), patient.Prenom.value_or(std::string()))) continue;
        if (!SameBirthDate(naissance.AsString(), patient.Naissance.value_or(std::string()))) continue;
        return true;
    }
    return false;
}

std::optional<double> TLdlGoals::Get(const TPatient& patient) {
    if (!Open(false)) return std::nullopt;
    if (!Find(patient)) return std::nullopt;
    const dbf::TField& goal = table_->FieldByName("OBJECTIF");
    if (goal.IsNull()) return std::nullopt;
    return std::round(goal.AsFloat() * 100.0) / 100.0;
}

void TLdlGoals::Set(const TPatient& patient, std::optional<double> goal) {
    if (!goal && !Open(false)) return;  // no table, no goal to remove
    Open(true);
    dbf::TDbf& t = *table_;
    // One record per patient, whichever workstations choose at once.
    t.LockSearchAppend();
    try {
        if (Find(patient)) {
            t.Edit();
        } else {
            if (!goal) {
                t.UnlockSearchAppend();
                return;
            }
            t.Append();
            t.FieldByName("NOM").SetAsString(patient.Nom);
            t.FieldByName("PRENOM").SetAsString(patient.Prenom.value_or(std::string()));
            t.FieldByName("NAISSANCE").SetAsString(patient.Naissance.value_or(std::string()));
        }
        dbf::TField& field = t.FieldByName("OBJECTIF");
        if (goal)
            field.SetAsFloat(*goal);
        else
            field.Clear();
        t.Post();
    } catch (...) {
        try {
            t.Cancel();
        } catch (...) {
        }
        t.UnlockSearchAppend();
        throw;
    }
    t.UnlockSearchAppend();
}

}  // namespace lipidia
