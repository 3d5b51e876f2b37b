// Runs the input bytes as a sequence of dataset operations on a small
// register (the program's table with NOMINDEX, three patients, a memo) kept
// in memory files: inserts, edits with field and memo writes, posts,
// cancels, deletes, moves, Locate, Lookup, filters, index changes, closing
// and opening again.
//
// Checks, besides no crash, hang or sanitizer report:
//   - after every step the cursor is inside the table (browse state: a
//     record number between 1 and the table's, or an empty view);
//   - an explicit Post that returns leaves the record holding exactly what
//     was written since Append/Edit (names, value, memo), read back from the
//     table file;
//   - at the end the register, closed, passes the full table check: every
//     index entry matches its record, counts agree with the file.
// The steps go through TStepDecoder, so a fuller model (an oracle of
// every record) can watch the same sequence through TDatasetObserver.
//
// Input: a sequence of steps, each an opcode byte followed by its
// arguments (see Step); a step cut short by the end of the input is not
// run. At most 256 steps run.
//
// An input whose first byte is 0x80 or more goes instead to the dataset
// model (tests/engine/dataset/dataset_model.h), the oracle of every record,
// the cursor, the state and the visible set: the rest of the bytes are up
// to 64 steps of three bytes (StepFromBytes), each applied to the TDbf and
// to the model, which must agree after every step; at the end the dataset
// is closed and opened again, compared once more, and its index file is
// verified against the table. The model works on real files, in a folder
// of this process (under /dev/shm, else $TMPDIR, else /tmp) emptied before
// each input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/register_file.h"
#include "engine/dataset/dbf.h"
#include "engine/index/dbf_tablecheck.h"
#include "engine/table/dbf_dbffile.h"
#include "fuzz/memory_files.h"
#include "platform/codepage.h"
#include "tests/engine/dataset/dataset_model.h"

namespace {

const char* const kDir = "/fuzz/";
const char* const kTable = "/fuzz/lipidia.dbf";
constexpr int kMaxSteps = 256;
constexpr int kMaxModelSteps = 64;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_dataset: %s\n", what);
    std::abort();
}

// The bytes of the input, read from the front.
class TReader {
public:
    TReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool Byte(uint8_t& b) {
        if (p_ == end_) return false;
        b = *p_++;
        return true;
    }
    // A text of up to max characters from a small alphabet (letters,
    // blank, a few accented letters of the register's code page).
    bool Text(std::string& s, size_t max) {
        uint8_t n;
        if (!Byte(n)) return false;
        s.clear();
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz-'\xE9\xE8\xC9\xE7";
        for (size_t i = 0; i < size_t(n) % (max + 1); ++i) {
            uint8_t c;
            if (!Byte(c)) return false;
            s += alphabet[c % (sizeof alphabet - 1)];
        }
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// What was written to the record being edited or inserted, field by field.
struct TPending {
    std::optional<std::string> Nom, Prenom, Memo;
    std::optional<std::optional<double>> Ct;  // set, to a value or null
};

// Sees each step: what it was and whether it raised (a model plugs in here).
class TDatasetObserver {
public:
    virtual ~TDatasetObserver() = default;
    virtual void AfterStep(uint8_t opcode, dbf::TDbf& d, bool raised) = 0;
};

// The register's text as the dataset reads it back: trailing blanks go.
std::string Trimmed(std::string s, size_t width) {
    if (s.size() > width) s.resize(width);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class TStepDecoder {
public:
    TStepDecoder(dbf::TDbf& d, TDatasetObserver* observer) : d_(d), observer_(observer) {}

    // Runs one step; false when the input ended inside it.
    bool Step(TReader& in) {
        uint8_t op;
        if (!in.Byte(op)) return false;
        op %= 20;
        bool raised = false;
        try {
            if (!Run(op, in)) return false;
        } catch (const platform::Exception&) {
            // The engine's answer to a step that makes no sense here.
            raised = true;
        }
        CheckCursor();
        if (observer_) observer_->AfterStep(op, d_, raised);
        return true;
    }

private:
    bool Run(uint8_t op, TReader& in) {
        std::string text;
        uint8_t b = 0;
        switch (op) {
            case 0: d_.Append(); pending_ = TPending{}; return true;
            case 1: d_.Edit(); pending_ = TPending{}; return true;
            case 2:
                if (!in.Text(text, 110)) return false;
                d_.FieldByName("NOM").SetAsString(text);
                pending_.Nom = Trimmed(text, 100);
                return true;
            case 3:
                if (!in.Text(text, 20)) return false;
                d_.FieldByName("PRENOM").SetAsString(text);
                pending_.Prenom = Trimmed(text, 150);
                return true;
            case 4: {
                uint8_t lo, hi;
                if (!in.Byte(lo) || !in.Byte(hi)) return false;
                if (hi == 0xFF) {
                    d_.FieldByName("CT").Clear();
                    pending_.Ct = std::optional<double>();
                } else {
                    // Hundredths, as the field stores them (two decimals).
                    const double v = double((hi % 10) * 100 + lo % 100) / 100;
                    d_.FieldByName("CT").SetAsFloat(v);
                    pending_.Ct = v;
                }
                return true;
            }
            case 5:
                if (!in.Text(text, 255)) return false;
                if (!text.empty() && text.size() % 3 == 0) text = std::string(600, text[0]) + text;  // several blocks
                d_.FieldByName("MEMOLDL").SetAsString(text);
                pending_.Memo = text;
                return true;
            case 6: Post(); return true;
            case 7: d_.Cancel(); return true;
            case 8: d_.Delete(); return true;
            case 9: d_.First(); return true;
            case 10: d_.Next(); return true;
            case 11: d_.Prior(); return true;
            case 12: d_.Last(); return true;
            case 13:
                if (!in.Byte(b)) return false;
                d_.SetRecNo(int32_t(b % 16));
                return true;
            case 14: {
                if (!in.Text(text, 12) || !in.Byte(b)) return false;
                dbf::TLocateOptions options;
                if (b & 1) options.Include(dbf::loPartialKey);
                if (b & 2) options.Include(dbf::loCaseInsensitive);
                d_.Locate("NOM", dbf::TVariant(text), options);
                return true;
            }
            case 15:
                if (!in.Text(text, 12)) return false;
                d_.Lookup("NOM", dbf::TVariant(text), "PRENOM;MEMOLDL");
                return true;
            case 16: {
                if (!in.Byte(b)) return false;
                static const char* const filters[] = {"", "CT > 2", "NOM = 'D'", "DELETED()", "LEN(TRIM(PRENOM)) > 2",
                                                      "CT > 1 .AND. NOM <> 'M'", "UPPER(NOM) = 'DU'", "("};
                d_.SetFilter(filters[b % 8]);
                return true;
            }
            case 17:
                if (!in.Byte(b)) return false;
                d_.SetFiltered((b & 1) != 0);
                return true;
            case 18:
                if (!in.Byte(b)) return false;
                d_.SetIndexName((b & 1) ? "NOMINDEX" : "");
                return true;
            default:
                // Close and open again: what was saved must be there.
                d_.Close();
                d_.Open();
                return true;
        }
    }

    // The record a post wrote is read back from the table file itself: a
    // filter or the index order may move the cursor off it.
    void Post() {
        const dbf::TDataSetState state = d_.State();
        const int32_t edited = state == dbf::dsEdit ? d_.PhysicalRecNo() : 0;
        d_.Post();
        if (state != dbf::dsEdit && state != dbf::dsInsert) return;
        dbf::TDbfFile& t = *d_.DbfFile();
        const int32_t n = edited > 0 ? edited : t.RecordCount();
        std::vector<uint8_t> rec(size_t(t.RecordSize()));
        if (t.ReadRecord(n, rec.data()) != t.RecordSize()) Fail("the posted record is not in the file");
        auto text = [&](const char* name) {
            const dbf::TDbfFieldDef& f = *t.FindField(name);
            std::string v(size_t(f.Size()) + 1, '\0');
            if (!t.GetFieldValue(f, dbf::ftString, v.data(), rec.data())) return std::string();
            v.resize(std::strlen(v.c_str()));
            return v;
        };
        if (pending_.Nom && text("NOM") != *pending_.Nom) Fail("NOM not as posted");
        if (pending_.Prenom && text("PRENOM") != *pending_.Prenom) Fail("PRENOM not as posted");
        if (pending_.Memo) {
            int32_t block = 0;
            std::string memo;
            if (t.GetFieldValue(*t.FindField("MEMOLDL"), dbf::ftInteger, &block, rec.data()) && block > 0)
                t.MemoFile()->ReadMemo(block, memo);
            if (memo != *pending_.Memo) Fail("memo not as posted");
        }
        if (pending_.Ct) {
            double v = 0;
            const bool has = t.GetFieldValue(*t.FindField("CT"), dbf::ftFloat, &v, rec.data());
            if (has != pending_.Ct->has_value()) Fail("CT null or not, not as posted");
            if (has && v != **pending_.Ct) Fail("CT not as posted");
        }
        pending_ = TPending{};
    }

    void CheckCursor() {
        if (!d_.Active() || d_.State() != dbf::dsBrowse || d_.IsEmpty()) return;
        const int32_t n = d_.PhysicalRecNo();
        if (n < 1 || n > d_.DbfFile()->RecordCount()) Fail("the cursor is outside the table");
    }

    dbf::TDbf& d_;
    TDatasetObserver* observer_;
    TPending pending_;
};

void Setup(dbf::TDbf& d) {
    d.SetFilePath(kDir);
    d.SetTableName("lipidia.dbf");
    d.SetTableLevel(4);
    d.SetUseFloatFields(true);
    d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
    lipidia::DeclareRegisterFields(d);
}

// The register every input starts from, made once.
fuzzfiles::TMemFileSystem& Files() {
    static fuzzfiles::TMemFileSystem fs;
    return fs;
}
std::vector<std::pair<std::string, std::string>> g_register;

void MakeRegister() {
    fuzzfiles::TMemFileSystem& fs = Files();
    platform::TScopedFileSystem scoped(fs);
    {
        dbf::TDbfFile f;
        lipidia::CreateRegisterTable(f, kTable, 0x58);
        f.CloseTable();
    }
    dbf::TDbf d;
    Setup(d);
    d.Open();
    const char* names[][2] = {{"MARTIN", "Anne"}, {"DUBOIS", "Jean"}, {"DU SOLEIL", "Marie"}};
    for (const auto& n : names) {
        d.Append();
        d.FieldByName("NOM").SetAsString(n[0]);
        d.FieldByName("PRENOM").SetAsString(n[1]);
        d.FieldByName("CT").SetAsFloat(2.1);
        d.FieldByName("MEMOLDL").SetAsString(std::string("suivi de ") + n[1]);
        d.Post();
    }
    d.Close();
    for (const char* name : {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"}) {
        const std::string path = std::string(kDir) + name;
        auto file = fs.Open(path, platform::faRead, platform::fsDenyNone, false);
        std::string bytes(size_t(file->Size()), '\0');
        file->ReadAt(bytes.data(), int64_t(bytes.size()), 0);
        g_register.emplace_back(path, bytes);
    }
}

// The model's folder, one per process, removed at exit (the string is
// never destroyed, so the exit handler may still read it).
const std::string& ModelDir() {
    static const std::string& dir = *new std::string([] {
        namespace fs = std::filesystem;
        fs::path base = "/dev/shm";
        std::error_code ec;
        if (!fs::is_directory(base, ec)) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        const fs::path path = base / ("lipidia-fuzz-dataset-" + std::to_string(::getpid()));
        std::atexit([] { std::error_code e; fs::remove_all(ModelDir(), e); });
        return path.string();
    }());
    return dir;
}

[[noreturn]] void ModelFail(const std::string& diff, const std::vector<std::string>& trail,
                            const dsmodel::TDatasetModel* m) {
    std::fprintf(stderr, "fuzz_dataset: the dataset and the model part:\n%s\nsteps:\n", diff.c_str());
    for (const std::string& s : trail) std::fprintf(stderr, "  %s\n", s.c_str());
    if (m) std::fprintf(stderr, "model:\n%s", m->Dump().c_str());
    std::abort();
}

void RunModel(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const std::string& dir = ModelDir();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) Fail("the model's folder cannot be made");
    std::vector<std::string> trail;
    std::unique_ptr<dsmodel::TDatasetModel> model;
    try {
        model = std::make_unique<dsmodel::TDatasetModel>(dir);
    } catch (const std::exception& e) {
        ModelFail(std::string("the model's tables do not open: ") + e.what(), trail, nullptr);
    }
    dsmodel::TDatasetModel& m = *model;
    dsmodel::TStep step;
    for (int i = 0; i < kMaxModelSteps && dsmodel::StepFromBytes(data, size, step); ++i) {
        trail.push_back(dsmodel::Describe(step));
        const std::string diff = m.Apply(step);
        if (!diff.empty()) ModelFail(diff, trail, &m);
    }
    trail.push_back("(close and open)");
    std::string diff = m.Reopen();
    if (diff.empty()) {
        trail.push_back("(verify the index)");
        diff = m.Verify();
    }
    if (!diff.empty()) ModelFail(diff, trail, &m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetSystemCodePages(1252, 850);
    platform::SetUserDefaultLCID(0x040C);
    MakeRegister();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] >= 0x80) {
        RunModel(data + 1, size - 1);
        return 0;
    }
    fuzzfiles::TMemFileSystem& fs = Files();
    fs.Clear();
    for (const auto& [path, bytes] : g_register) fs.Put(path, bytes);
    platform::TScopedFileSystem scoped(fs);
    {
        dbf::TDbf d;
        Setup(d);
        try {
            d.Open();
        } catch (const platform::Exception&) {
            Fail("the register does not open");
        }
        TStepDecoder decoder(d, nullptr);
        TReader in(data, size);
        for (int i = 0; i < kMaxSteps && decoder.Step(in); ++i) {
        }
        try {
            d.Close();
        } catch (const platform::Exception&) {
            // A close that posts a change the engine refuses.
        }
    }
    dbf::TTableCheck check;
    try {
        check = dbf::CheckTable(kTable, 1000000);
    } catch (const platform::Exception&) {
        Fail("the register does not open after the steps");
    }
    if (!check.Ok()) {
        for (const std::string& f : check.TableFaults) std::fprintf(stderr, "%s\n", f.c_str());
        for (const std::string& f : check.IndexFaults) std::fprintf(stderr, "%s\n", f.c_str());
        Fail("the register has faults after the steps");
    }
    return 0;
}
