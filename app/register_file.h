// The register file "lipidia.dbf" as the program opens it: its columns, the
// dataset's fields on them, and the making of a new register with its memo
// file and its production index (tag NOMINDEX on NOM). Used at the
// program's first start, by dbftool's init and demo commands, and by the
// tests, benchmarks and fuzzers that work on the register. No Qt here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_newtable.h"

namespace dbf {
class TDbf;
}

namespace lipidia {

inline constexpr const char* kRegisterTable = "lipidia.dbf";

// One stored column: its name, type letter, size and decimals.
using TRegisterColumn = dbf::TColumnDef;

// The register's stored columns in the program's order (the calculated
// values are not stored): NOM C100, PRENOM C150, NAISSANCE C10, EXAMEN C10,
// CT HDL TG APOA1 APOB LPA PHOSLDL AGL N6.2, REMARQUE C245, SEXE C50,
// MEMOLDL M10.
std::span<const TRegisterColumn> RegisterColumns();

// Creates the table at path with the columns as a dBase IV table with float
// numbers and 512-byte memo blocks, languageId in its header (0: the
// default driver), and leaves it open in table, exclusive, for records to
// be added; no index. Raises EDbfError when the file cannot be made.
void CreateRegisterTable(dbf::TDbfFile& table, const std::string& path, uint8_t languageId,
                         std::span<const TRegisterColumn> columns = RegisterColumns());

// Declares the dataset's persistent fields as the main window binds them:
// the stored columns with the calculated VLDL (6 decimals), LDL, CTHDL,
// LDLHDL, CTTG, TGCT and APOBAPOA1 in the window's order. The values of the
// calculated fields come from the dataset's OnCalcFields.
void DeclareRegisterFields(dbf::TDbf& d);

// The first of "lipidia.dbf", ".dbt", ".mdx" that is there in the folder
// (named with its trailing '/'): a file, or anything else by that name, a
// link (even one pointing nowhere) included; empty when none is.
std::string ExistingRegisterFile(const std::string& folder);
// Why the register is not made over that name: "\"…\" already exists; the
// register is not overwritten", or, for a link, "\"…\" is a symbolic link;
// the register is not made through it".
std::string RegisterNameTaken(const std::string& existing);

// Makes a new register in the folder (created, owner only, when missing):
// a dBase IV table with the default language driver, its memo file, and
// the production index with NOMINDEX. fill, when given, adds records to
// the open table before the index is built. The files are private (see
// platform::NewFileMode). Refuses with EDbfError when a register file is
// already there (a link by one of its names too: nothing is made through
// it), also when one appears while the register is made; a failed write
// raises EDbfWriteError. Returns the table's path.
std::string CreateRegister(const std::string& folder, const std::function<void(dbf::TDbfFile&)>& fill = {});

}  // namespace lipidia
