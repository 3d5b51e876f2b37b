/*
 * Builds a table from a plain column list: AddColumnDefs turns the columns into field definitions,
 * and CreateNewTable hands path, mode and format to the table, opens it and has it create the
 * structure.
 */
#include "engine/table/dbf_newtable.h"

namespace dbf {

void AddColumnDefs(TDbfFieldDefs& defs, std::span<const TColumnDef> columns) {
    for (const TColumnDef& c : columns) {
        TDbfFieldDef& def = defs.AddFieldDef();
        def.SetFieldName(c.Name);
        def.SetSize(c.Size);
        def.SetPrecision(c.Decimals);
        def.SetNativeFieldType(c.Letter);
    }
}

void CreateNewTable(TDbfFile& table, const std::string& path, std::span<const TColumnDef> columns,
                    const TNewTableOptions& options) {
    TDbfFieldDefs defs;
    defs.SetTableFormat(options.Format);
    defs.SetUseFloatFields(options.UseFloatFields);
    AddColumnDefs(defs, columns);
    table.SetFileName(path);
    table.SetMode(options.Mode);
    table.SetTableFormat(options.Format);
    table.SetUseFloatFields(options.UseFloatFields);
    table.SetLanguageId(options.LanguageId);
    // Exceptions from here on reach the caller, with the settings above already made on table.
    table.OpenTable();
    table.CreateTable(defs, options.MemoBlockSize);
}

}  // namespace dbf
