// A new table made in one call from a list of columns: the program's
// register, the test tables and the benchmark tables are made this way.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/dbf_pgfile.h"

namespace dbf {

// One column: its name, type letter, size and decimals (a size or a number
// of decimals the letter does not take is normalised, as TDbfFieldDef does).
struct TColumnDef {
    const char* Name;
    char Letter;
    int32_t Size;
    int32_t Decimals;
};

// How the new table is made.
struct TNewTableOptions {
    TDbfFormat Format = dfDbase4;
    uint8_t LanguageId = 0;       // 0: the default language driver
    bool UseFloatFields = false;  // N columns without decimals read as floats
    TPagedFileMode Mode = pmExclusiveCreate;
    int32_t MemoBlockSize = 512;
};

// Adds the columns to defs, each with its size and decimals set before its
// letter, so that its field type is derived from all three.
void AddColumnDefs(TDbfFieldDefs& defs, std::span<const TColumnDef> columns);

// Creates the table at path (a file, or a memory stream for a memory mode)
// with the columns and leaves it open in table, in options.Mode. Raises
// EDbfError when the file cannot be made or the columns are refused.
void CreateNewTable(TDbfFile& table, const std::string& path, std::span<const TColumnDef> columns,
                    const TNewTableOptions& options = {});

}  // namespace dbf
