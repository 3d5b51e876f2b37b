// Small helpers of the index cursor, model, interop and process tests: a
// temporary folder, a table of names and values, record changes the way the
// dataset makes them, and walking a tag.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxcur_verify.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_newtable.h"
#include "tests/test_dir.h"

namespace idxtest {

// A fresh folder under testing_dir::Root(), removed with everything in it.
class TempDir {
public:
    TempDir() {
        path_ = testing_dir::MakeFolder("lipidia-idxcur");
    }
    ~TempDir() { RemoveTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    static void RemoveTree(const std::string& dir) {
        if (dir.empty()) return;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                const std::string p = dir + "/" + n;
                struct stat st;
                if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    RemoveTree(p);
                else
                    unlink(p.c_str());
            }
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    std::string path_;
};

// The whole file's bytes (none when it cannot be read).
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message of the exception f raises, "" when it raises none.
inline std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

using FieldDesc = dbf::TColumnDef;

// The fields every test table has: a name of nomWidth characters and a
// numeric value with two decimals.
inline std::vector<FieldDesc> NameValueFields(int nomWidth = 100) {
    return {{"NOM", 'C', nomWidth, 0}, {"VAL", 'N', 10, 2}};
}

inline std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path, dbf::TPagedFileMode mode) {
    auto t = std::make_unique<dbf::TDbfFile>();
    t->SetFileName(path);
    t->SetMode(mode);
    t->SetIndexSupport(dbf::DefaultIndexSupport());
    t->OpenTable();
    return t;
}

// Creates a dBase IV table and leaves it open in the given mode.
inline std::unique_ptr<dbf::TDbfFile> CreateTable(const std::string& path, const std::vector<FieldDesc>& fields,
                                                  dbf::TPagedFileMode mode = dbf::pmExclusiveOpen,
                                                  uint8_t languageId = 0) {
    {
        dbf::TDbfFile t;
        dbf::CreateNewTable(t, path, fields, {.LanguageId = languageId});
        t.CloseTable();
    }
    return OpenTable(path, mode);
}

// A record of the table with NOM and VAL set (the deletion flag a space).
inline std::vector<uint8_t> MakeRecord(dbf::TDbfFile& t, const std::string& nom, double val) {
    std::vector<uint8_t> rec(size_t(t.RecordSize()), 0);
    t.BlankRecord(rec.data());
    t.SetFieldValue(t.FieldIndex("NOM"), dbf::ftString, rec.data(), nom.c_str());
    t.SetFieldValue(t.FieldIndex("VAL"), dbf::ftFloat, rec.data(), &val);
    return rec;
}

inline int32_t Append(dbf::TDbfFile& t, const std::string& nom, double val) {
    std::vector<uint8_t> rec = MakeRecord(t, nom, val);
    return t.InsertRecord(rec.data());
}

// Changes NOM and VAL of record n as the dataset posts an edit.
inline void Rewrite(dbf::TDbfFile& t, int32_t n, const std::string& nom, double val) {
    std::vector<uint8_t> rec(size_t(t.RecordSize()), 0);
    t.LockRecordForEdit(n, rec.data());
    t.SetFieldValue(t.FieldIndex("NOM"), dbf::ftString, rec.data(), nom.c_str());
    t.SetFieldValue(t.FieldIndex("VAL"), dbf::ftFloat, rec.data(), &val);
    t.UpdateRecord(n, rec.data());
}

// Marks record n deleted as the dataset does.
inline void MarkDeleted(dbf::TDbfFile& t, int32_t n) {
    std::vector<uint8_t> rec(size_t(t.RecordSize()), 0);
    t.LockRecordForEdit(n, rec.data());
    rec[0] = '*';
    t.NotifyDeleted(n, rec.data());
    t.UpdateRecord(n, rec.data());
}

// The index file holding a tag or registered under an index file's name,
// with that tag selected.
inline dbf::TIndexFile* Select(dbf::TDbfFile& t, const std::string& name) {
    dbf::TIndexFile* f = dbf::FindIndexFile(t, name);
    if (!f) return nullptr;
    if (f->IsMdx())
        f->SelectTagByName(name);
    else
        f->SelectTag(0);
    return f;
}

// Record numbers of the selected tag in walking order.
inline std::vector<int32_t> Walk(dbf::TIndexFile& f) {
    dbf::TIndexCursor c(&f);
    std::vector<int32_t> out;
    c.First();
    while (c.Next()) out.push_back(c.CurrentRecNo());
    return out;
}

// The same walked backwards from the end, reversed into walking order.
inline std::vector<int32_t> WalkBack(dbf::TIndexFile& f) {
    dbf::TIndexCursor c(&f);
    std::vector<int32_t> out;
    c.Last();
    while (c.Prior()) out.insert(out.begin(), c.CurrentRecNo());
    return out;
}

// A character key of the selected tag from text (blank-padded).
inline std::vector<uint8_t> CharKey(dbf::TIndexFile& f, const std::string& text) {
    std::vector<uint8_t> key(dbf::kKeyBufferSize, 0);
    dbf::TIndexCursor(&f).VariantToKey(platform::TVariant(text), key.data());
    return key;
}

inline std::vector<uint8_t> NumKey(dbf::TIndexFile& f, double v) {
    std::vector<uint8_t> key(dbf::kKeyBufferSize, 0);
    dbf::TIndexCursor(&f).VariantToKey(platform::TVariant(v), key.data());
    return key;
}

inline std::string Faults(const dbf::TIndexVerifyResult& r) {
    std::string s;
    for (const std::string& f : r.Faults) s += f + "\n";
    return s;
}

}  // namespace idxtest
