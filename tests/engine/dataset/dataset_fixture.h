// Shared fixture of the dataset tests: a fresh temporary folder and the
// program's register table (lipidia.dbf) made through the table file
// directly, so the dataset under test only reads what others wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/register_file.h"
#include "engine/dataset/dbf.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_lang.h"
#include "platform/codepage.h"
#include "tests/test_dir.h"

namespace dbftest {

struct TTempDir {
    std::string path;
    TTempDir() {
        path = testing_dir::MakeFolder("lipidia_dataset");
        if (path.empty()) std::abort();
        path += "/";
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return path + name; }
};

// One examination of the register; a missing value is a null field.
struct TRow {
    std::string NOM;
    std::string PRENOM = "";
    std::optional<double> CT = std::nullopt, HDL = std::nullopt, TG = std::nullopt, APOA1 = std::nullopt,
                          APOB = std::nullopt;
    bool deleted = false;
    std::string MEMO = "";
};

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes lipidia.dbf (and its .dbt) with the rows, in order; no index.
// The default driver is Windows ANSI (1252) with the en-GB collation.
inline void MakeRegister(const std::string& path, const std::vector<TRow>& rows, uint8_t languageId = 0x58) {
    dbf::TDbfFile f;
    lipidia::CreateRegisterTable(f, path, languageId);
    std::vector<uint8_t> rec(static_cast<size_t>(f.RecordSize()));
    for (const TRow& r : rows) {
        f.BlankRecord(rec.data());
        f.SetFieldValue(f.FieldIndex("NOM"), dbf::ftString, rec.data(), r.NOM.c_str());
        f.SetFieldValue(f.FieldIndex("PRENOM"), dbf::ftString, rec.data(), r.PRENOM.c_str());
        auto num = [&](const char* name, const std::optional<double>& v) {
            if (v) f.SetFieldValue(f.FieldIndex(name), dbf::ftFloat, rec.data(), &*v);
        };
        num("CT", r.CT);
        num("HDL", r.HDL);
        num("TG", r.TG);
        num("APOA1", r.APOA1);
        num("APOB", r.APOB);
        if (!r.MEMO.empty()) {
            int32_t block = 0;
            f.MemoFile()->WriteMemo(block, 0, r.MEMO);
            f.SetFieldValue(f.FieldIndex("MEMOLDL"), dbf::ftInteger, rec.data(), &block);
        }
        if (r.deleted) rec[0] = '*';
        f.InsertRecord(rec.data());
    }
    f.CloseTable();
}

// A language driver whose code page has no converter here (0: none).
inline uint8_t UnconvertibleLanguageId() {
    for (int i = 1; i < 256; ++i)
        if (dbf::LanguageCodePages[i] != 0 && !platform::IsCodePageInstalled(dbf::LanguageCodePages[i]))
            return static_cast<uint8_t>(i);
    return 0;
}

// The program's persistent fields, as the main window declares them.
using lipidia::DeclareRegisterFields;

// A dataset on the register in dir, set up as the main window sets Dbf1.
inline void SetupRegister(dbf::TDbf& d, const TTempDir& dir, bool withIndex = true) {
    d.SetFilePath(dir.path);
    d.SetTableName("lipidia.dbf");
    d.SetTableLevel(4);
    d.SetUseFloatFields(true);
    if (withIndex) d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
}

// Names of the visible records in the current order, from the first.
inline std::vector<std::string> Names(dbf::TDbf& d) {
    std::vector<std::string> out;
    d.First();
    while (!d.Eof()) {
        out.push_back(d.FieldByName("NOM").AsString());
        d.Next();
    }
    return out;
}

// Records notifications and states as a control bound to the dataset sees
// them.
class TRecordingLink : public dbf::TDataLink {
public:
    std::vector<dbf::TDataEvent> events;
    std::vector<std::string> fields;  // names of deFieldChange fields
    void DataEvent(dbf::TDataEvent e, dbf::TField* f) override {
        events.push_back(e);
        if (e == dbf::deFieldChange && f) fields.push_back(f->FieldName());
        dbf::TDataLink::DataEvent(e, f);
    }
    bool Saw(dbf::TDataEvent e) const {
        for (auto x : events)
            if (x == e) return true;
        return false;
    }
    void Clear() {
        events.clear();
        fields.clear();
    }
};

// Runs f and answers the message of the EDatabaseError it raised ("" when
// none was raised).
template <typename F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const platform::Exception& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace dbftest
