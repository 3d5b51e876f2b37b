// The register the reliability tests share between processes: a dBase IV
// table with a memo field and its production index tag NOMINDEX on NOM,
// records that carry their own checksum (a torn record shows), and helpers
// to run dbftool and to take the table's figures from its bytes.
//
// Fields: NOM C(40) key, IDENT C(12) the record's identity (never changed),
// VAL N(12,2), CHK N(10,0) checksum of the bytes before it, NOTE M.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxcur_verify.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_newtable.h"
#include "tests/engine/table/helpers/test_files.h"

namespace reltest {

using testing_files::Child;
using testing_files::ReadFile;
using testing_files::TempDir;

// Test sizes: small under CI, the figures of the report with
// LIPIDIA_RELIABILITY_FULL=1.
inline bool FullSize() {
    const char* v = std::getenv("LIPIDIA_RELIABILITY_FULL");
    return v != nullptr && *v != '\0' && *v != '0';
}

struct TRecordValues {
    std::string Nom;
    std::string Ident;
    double Val = 0;
    std::string Memo;  // written to NOTE when not empty
};

// withIndex false: the table alone (no production index).
inline void CreateRegister(const std::string& path, bool withIndex = true) {
    {
        const dbf::TColumnDef fields[] = {{"NOM", 'C', 40, 0}, {"IDENT", 'C', 12, 0}, {"VAL", 'N', 12, 2},
                                          {"CHK", 'N', 10, 0}, {"NOTE", 'M', 10, 0}};
        dbf::TDbfFile t;
        dbf::CreateNewTable(t, path, fields);
        t.CloseTable();
    }
    if (!withIndex) return;
    dbf::TDbfFile t;
    t.SetIndexSupport(dbf::DefaultIndexSupport());
    t.SetFileName(path);
    t.SetMode(dbf::pmExclusiveOpen);
    t.OpenTable();
    dbf::OpenIndex(t, "NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression}, true);
    t.CloseTable();
}

// support nullptr: the records alone, behind the production index's back.
inline std::unique_ptr<dbf::TDbfFile> OpenRegister(const std::string& path, dbf::TPagedFileMode mode,
                                                   dbf::TIndexSupport* support = dbf::DefaultIndexSupport()) {
    auto t = std::make_unique<dbf::TDbfFile>();
    t->SetIndexSupport(support);
    t->SetFileName(path);
    t->SetMode(mode);
    t->SetUseFloatFields(true);
    t->OpenTable();
    return t;
}

inline dbf::TIndexFile* NomIndex(dbf::TDbfFile& t) {
    dbf::TIndexFile* f = dbf::FindIndexFile(t, "NOMINDEX");
    if (f) f->SelectTagByName("NOMINDEX");
    return f;
}

// Checksum of the bytes before CHK (deletion flag, NOM, IDENT, VAL).
inline uint32_t Checksum(const uint8_t* record, int32_t length) {
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < length; ++i) h = (h ^ record[i]) * 16777619u;
    return h % 1000000000u;
}

inline void Fill(dbf::TDbfFile& t, uint8_t* rec, const TRecordValues& v) {
    t.SetFieldValue(*t.FindField("NOM"), dbf::ftString, rec, v.Nom.c_str());
    t.SetFieldValue(*t.FindField("IDENT"), dbf::ftString, rec, v.Ident.c_str());
    t.SetFieldValue(*t.FindField("VAL"), dbf::ftFloat, rec, &v.Val);
    const dbf::TDbfFieldDef& chk = *t.FindField("CHK");
    const double sum = Checksum(rec, chk.Offset());
    t.SetFieldValue(chk, dbf::ftFloat, rec, &sum);
}

inline std::string TextField(dbf::TDbfFile& t, const char* name, const uint8_t* rec) {
    const dbf::TDbfFieldDef& f = *t.FindField(name);
    std::string s(size_t(f.Size()) + 1, '\0');
    if (!t.GetFieldValue(f, dbf::ftString, s.data(), rec)) return "";
    s.resize(std::strlen(s.c_str()));
    return s;
}

inline double NumberField(dbf::TDbfFile& t, const char* name, const uint8_t* rec) {
    double v = 0;
    t.GetFieldValue(*t.FindField(name), dbf::ftFloat, &v, rec);
    return v;
}

inline TRecordValues Values(dbf::TDbfFile& t, const uint8_t* rec) {
    return {TextField(t, "NOM", rec), TextField(t, "IDENT", rec), NumberField(t, "VAL", rec), ""};
}

// True when the record's checksum matches its bytes (not torn).
inline bool Intact(dbf::TDbfFile& t, const uint8_t* rec) {
    const dbf::TDbfFieldDef& chk = *t.FindField("CHK");
    return uint32_t(NumberField(t, "CHK", rec)) == Checksum(rec, chk.Offset());
}

// The memo of record rec ("" when none).
inline std::string MemoText(dbf::TDbfFile& t, const uint8_t* rec) {
    int32_t block = 0;
    std::string data;
    if (t.MemoFile() && t.GetFieldValue(*t.FindField("NOTE"), dbf::ftInteger, &block, rec) && block > 0)
        t.MemoFile()->ReadMemo(block, data);
    return data;
}

// Stores v.Memo as the record's memo, over the value it had, as the
// dataset's memo stream does at post.
inline void StoreMemo(dbf::TDbfFile& t, uint8_t* rec, const TRecordValues& v) {
    if (v.Memo.empty() || !t.MemoFile()) return;
    const dbf::TDbfFieldDef& note = *t.FindField("NOTE");
    int32_t block = 0;
    if (!t.GetFieldValue(note, dbf::ftInteger, &block, rec)) block = 0;
    const std::string old = MemoText(t, rec);
    t.MemoFile()->WriteMemo(block, int32_t(old.size()), v.Memo);
    t.SetFieldValue(note, dbf::ftInteger, rec, &block);
}

inline int32_t AppendRecord(dbf::TDbfFile& t, const TRecordValues& v) {
    std::vector<uint8_t> rec(size_t(t.RecordSize()));
    t.BlankRecord(rec.data());
    StoreMemo(t, rec.data(), v);
    Fill(t, rec.data(), v);
    return t.InsertRecord(rec.data());
}

// Locks, changes and writes record n as a posted edit does. Answers false
// when another program holds the record.
inline bool EditRecord(dbf::TDbfFile& t, int32_t n, const TRecordValues& v) {
    std::vector<uint8_t> rec(size_t(t.RecordSize()));
    try {
        t.LockRecordForEdit(n, rec.data());
    } catch (const dbf::EDbfError&) {
        return false;
    }
    StoreMemo(t, rec.data(), v);
    Fill(t, rec.data(), v);
    t.UpdateRecord(n, rec.data());
    return true;
}

// The numbers the file's bytes give: header count and count by file size.
struct TFileFigures {
    int64_t HeaderCount = -1;
    int64_t SizeCount = -1;
};

inline TFileFigures Figures(const std::string& path) {
    const std::string bytes = ReadFile(path);
    TFileFigures f;
    if (bytes.size() < 12) return f;
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
        return v;
    };
    const uint32_t headerSize = le(8, 2), recordSize = le(10, 2);
    f.HeaderCount = le(4, 4);
    if (recordSize > 0 && bytes.size() >= headerSize) f.SizeCount = int64_t((bytes.size() - headerSize) / recordSize);
    return f;
}

using TToolResult = testing_files::TCommandResult;
using testing_files::RunCommand;

// Runs dbftool with the arguments (quoted for the shell), stdout and
// stderr together.
inline TToolResult RunDbftool(const std::vector<std::string>& args) {
    std::string cmd = "'" LIPIDIA_DBFTOOL "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    return RunCommand(cmd + " 2>&1");
}

// A small deterministic generator (the same sequence in every process).
class TRandom {
public:
    explicit TRandom(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return uint32_t(state_ >> 11);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t state_;
};

}  // namespace reltest
