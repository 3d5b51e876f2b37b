// A small register-shaped table held in memory, and record buffers for it.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/dbf_newtable.h"

namespace exprtest {

using TFieldShape = dbf::TColumnDef;

// NOM C100, PRENOM C150, EXAMEN D, CT N8.2, TG N8.2, AGE N3 (16-bit
// integer), VISITES N6 (32-bit integer), COMPTEUR N12 (64-bit integer),
// ACTIF L, MEMOLDL M.
inline const std::vector<TFieldShape>& RegisterFields() {
    // Built on the first call and then shared by each caller; the returned reference stays valid
    // until the program ends. The order here is the order handed to the new table.
    static const std::vector<TFieldShape> fields = {
        {"NOM", 'C', 100, 0},   {"PRENOM", 'C', 150, 0}, {"EXAMEN", 'D', 8, 0},   {"CT", 'N', 8, 2},
        {"TG", 'N', 8, 2},      {"AGE", 'N', 3, 0},      {"VISITES", 'N', 6, 0},  {"COMPTEUR", 'N', 12, 0},
        {"ACTIF", 'L', 1, 0},   {"MEMOLDL", 'M', 10, 0},
    };
    return fields;
}

// A dBase IV table in memory; languageId 0x57 is code page 1252, 0x0E 850.
inline std::unique_ptr<dbf::TDbfFile> MakeMemoryTable(const std::vector<TFieldShape>& fields,
                                                      uint8_t languageId = 0x57) {
    auto table = std::make_unique<dbf::TDbfFile>();
    // pmMemoryCreate asks for a table in memory, so the file name passed here is only a label for
    // it.
    dbf::CreateNewTable(*table, "expr_test.dbf", fields, {.LanguageId = languageId, .Mode = dbf::pmMemoryCreate});
    return table;
}

// Builds records field by field.
class TRecord {
public:
    // Holds the table by reference, so the table must outlive the record. The buffer takes its
    // size from RecordSize() once, and blanking it first means a field that no setter touches
    // reads as blank.
    explicit TRecord(dbf::TDbfFile& table) : table_(table), bytes_(static_cast<size_t>(table.RecordSize())) {
        table_.BlankRecord(bytes_.data());
    }
    TRecord& Text(const char* field, const std::string& value) {
        // The result of FindField is dereferenced at once, so the field name must exist in the
        // table; the same holds for the other setters and for At.
        table_.SetFieldValue(*table_.FindField(field), dbf::ftString, bytes_.data(), value.c_str());
        return *this;
    }
    TRecord& Float(const char* field, double value) {
        table_.SetFieldValue(*table_.FindField(field), dbf::ftFloat, bytes_.data(), &value);
        return *this;
    }
    TRecord& Int(const char* field, int32_t value) {
        const dbf::TDbfFieldDef& def = *table_.FindField(field);
        // The value travels as an untyped pointer, so its width must match the type tag. AGE (N3)
        // takes the 16-bit branch, where the cast keeps only the low 16 bits: 70000 would be
        // stored as 4464.
        if (def.FieldType() == dbf::ftSmallint) {
            int16_t small = static_cast<int16_t>(value);
            table_.SetFieldValue(def, dbf::ftSmallint, bytes_.data(), &small);
        } else {
            table_.SetFieldValue(def, dbf::ftInteger, bytes_.data(), &value);
        }
        return *this;
    }
    TRecord& Large(const char* field, int64_t value) {
        table_.SetFieldValue(*table_.FindField(field), dbf::ftLargeint, bytes_.data(), &value);
        return *this;
    }
    TRecord& Date(const char* field, double value) {
        table_.SetFieldValue(*table_.FindField(field), dbf::ftDate, bytes_.data(), &value);
        return *this;
    }
    TRecord& Bool(const char* field, bool value) {
        // The boolean type is handed over as a 16-bit value, not as a one-byte C++ bool, hence the
        // widened copy.
        int16_t flag = value ? 1 : 0;
        table_.SetFieldValue(*table_.FindField(field), dbf::ftBoolean, bytes_.data(), &flag);
        return *this;
    }
    const uint8_t* Data() const { return bytes_.data(); }
    uint8_t* Data() { return bytes_.data(); }
    const uint8_t* At(const char* field) const { return bytes_.data() + table_.FindField(field)->Offset(); }

private:
    dbf::TDbfFile& table_;
    std::vector<uint8_t> bytes_;
};

}  // namespace exprtest
