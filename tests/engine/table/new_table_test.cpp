// A new table made from a column list: each column's field type in the
// table left open is the one the same table shows when opened again, for
// every letter and every setting of float fields, on disk and in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/table/dbf_newtable.h"
#include "tests/engine/table/helpers/test_files.h"

namespace dbf {
namespace {

using testing_files::TempDir;

// Makes a nine-column table once per options case, checks the field types of the table still open,
// then closes it, reopens the file by its path and compares the two sets of types. The types seen
// in the first pass are the expected values of the second, while letters, sizes and decimals are
// compared with the column list itself. The in-memory case ends after the first pass.
TEST(NewTable, OpenTableHasTheTypesOfTheFile) {
    const TColumnDef columns[] = {
        {"NOM", 'C', 100, 0}, {"CT", 'N', 6, 2},   {"AGE", 'N', 3, 0},   {"VISITES", 'N', 9, 0},
        {"COMPTE", 'N', 12, 0}, {"TAUX", 'F', 8, 3}, {"EXAMEN", 'D', 8, 0}, {"ACTIF", 'L', 1, 0},
        {"MEMOLDL", 'M', 10, 0},
    };
    // Width decides the type of a number without decimals: 9 digits reach 999,999,999 and fit 32
    // bits, so VISITES gives ftInteger, while the 12 digits of COMPTE need ftLargeint.
    // UseFloatFields turns both into ftFloat, but AGE, 3 digits wide, stays ftSmallint in each
    // case.
    const struct Case {
        const char* name;
        TNewTableOptions options;
        TFieldType ct, visites, compte;  // the numbers' types the settings give
    } cases[] = {
        {"float fields", {.UseFloatFields = true}, ftFloat, ftFloat, ftFloat},
        {"integer fields", {}, ftFloat, ftInteger, ftLargeint},
        {"dBase III", {.Format = dfDbase3}, ftFloat, ftInteger, ftLargeint},
        {"in memory", {.UseFloatFields = true, .Mode = pmMemoryCreate}, ftFloat, ftFloat, ftFloat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("t.dbf");
        TDbfFile made;
        CreateNewTable(made, path, columns, c.options);
        const TDbfFieldDefs& defs = made.FieldDefs();
        ASSERT_EQ(defs.Count(), 9);
        EXPECT_EQ(defs[0].FieldType(), ftString);
        EXPECT_EQ(defs[1].FieldType(), c.ct);
        EXPECT_EQ(defs[1].Size(), 6);
        EXPECT_EQ(defs[1].Precision(), 2);
        EXPECT_EQ(defs[2].FieldType(), ftSmallint);
        EXPECT_EQ(defs[3].FieldType(), c.visites);
        EXPECT_EQ(defs[4].FieldType(), c.compte);
        EXPECT_EQ(defs[6].FieldType(), ftDate);
        EXPECT_EQ(defs[7].FieldType(), ftBoolean);
        EXPECT_EQ(defs[8].FieldType(), ftMemo);
        // Copied out because defs refers into made, which is closed before the comparison.
        std::vector<TFieldType> types;
        for (int32_t i = 0; i < defs.Count(); ++i) types.push_back(defs[i].FieldType());
        if (c.options.Mode == pmMemoryCreate) continue;
        made.CloseTable();

        TDbfFile again;
        again.SetFileName(path);
        again.SetMode(pmExclusiveOpen);
        // The setting must match the one used at creation: the same VISITES column gives ftFloat
        // with it and ftInteger without.
        again.SetUseFloatFields(c.options.UseFloatFields);
        again.OpenTable();
        ASSERT_EQ(again.FieldDefs().Count(), 9);
        for (int32_t i = 0; i < 9; ++i) {
            SCOPED_TRACE(columns[i].Name);
            const TDbfFieldDef& def = again.FieldDefs()[i];
            EXPECT_EQ(def.NativeFieldType(), columns[i].Letter);
            EXPECT_EQ(def.Size(), columns[i].Size);
            EXPECT_EQ(def.Precision(), columns[i].Decimals);
            EXPECT_EQ(def.FieldType(), types[size_t(i)]);
        }
    }
}

}  // namespace
}  // namespace dbf
