// The register file "lipidia.dbf" as the program opens it: its columns, and
// the making of a new register with its memo file and its production index
// (tag NOMINDEX on NOM). Used at the program's first start and by dbftool's
// init and demo commands. No Qt here.
#pragma once

#include <functional>
#include <string>

#include "engine/table/dbf_dbffile.h"

namespace lipidia {

inline constexpr const char* kRegisterTable = "lipidia.dbf";

// The register's stored columns in the program's order (the calculated
// values are not stored): NOM C100, PRENOM C150, NAISSANCE C10, EXAMEN C10,
// CT HDL TG APOA1 APOB LPA PHOSLDL AGL N6.2, REMARQUE C245, SEXE C50,
// MEMOLDL M.
void RegisterFieldDefs(dbf::TDbfFieldDefs& defs);

// The first of "lipidia.dbf", ".dbt", ".mdx" that exists in the folder
// (named with its trailing '/'), or empty.
std::string ExistingRegisterFile(const std::string& folder);

// Makes a new register in the folder (created, owner only, when missing):
// a dBase IV table with the default language driver, its memo file, and
// the production index with NOMINDEX. fill, when given, adds records to
// the open table before the index is built. The files are private (see
// platform::NewFileMode). Refuses with EDbfError when a register file is
// already there; a failed write raises EDbfWriteError. Returns the table's
// path.
std::string CreateRegister(const std::string& folder, const std::function<void(dbf::TDbfFile&)>& fill = {});

// EDbfWriteError when a write to the table, its memo or an index file
// failed since the last check (the index message when an index write did).
void RaiseOnWriteError(dbf::TDbfFile& table);

}  // namespace lipidia
