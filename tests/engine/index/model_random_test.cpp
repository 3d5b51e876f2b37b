// Randomized model test: appends, renames and deletion marks on a table
// whose tags cover plain, unique, distinct and descending, character and
// numeric keys, in MDX and NDX files. After every step each tag is walked
// forwards and compared with an in-memory model of what it must hold, and
// the index files are verified against the table; every so often seeks and
// a backward walk are compared too, and the files are closed and reopened.
//
// LIPIDIA_MODEL_OPS sets the operations per run (default: 20,000 in all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "tests/test_names.h"
#include "engine/table/dbf_str.h"
#include "platform/exceptions.h"
#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;
using dbf::TIndexFile;
using dbf::TIndexOptions;

namespace {

enum TKeyField : uint8_t { kfNom, kfVal };

struct TagDef {
    const char* name;  // tag name, or an index file name (with extension)
    TKeyField field;
    TIndexOptions options;
};

struct Scenario {
    const char* title;
    std::vector<TagDef> tags;
    // The table (and with it its index files) opened shared: pages are read
    // again on every use and locked while they change.
    bool shared = false;
};

struct Rec {
    std::string nom;
    double val = 0;
    bool deleted = false;
};

// What one tag must hold: (record number) in walking order.
class TagModel {
public:
    explicit TagModel(const TagDef& def)
        : def_(def),
          descending_(def.options.Contains(dbf::ixDescending)),
          mode_(def.options.Contains(dbf::ixPrimary)  ? dbf::umDistinct
                : def.options.Contains(dbf::ixUnique) ? dbf::umUnique
                                                       : dbf::umPlain) {}

    const TagDef& Def() const { return def_; }
    dbf::TIndexUniqueMode Mode() const { return mode_; }
    const std::vector<int32_t>& Entries() const { return entries_; }

    // Order of two records' keys in this tag (<0, 0, >0).
    int Compare(const Rec& a, const Rec& b) const {
        int c;
        if (def_.field == kfNom)
            c = a.nom < b.nom ? -1 : a.nom > b.nom ? 1 : 0;  // blank-padded, upper case
        else
            c = a.val < b.val ? -1 : a.val > b.val ? 1 : 0;
        return descending_ ? -c : c;
    }
    // The record holding rec's key, 0 when none.
    int32_t Holder(const std::vector<Rec>& recs, const Rec& rec) const {
        for (int32_t n : entries_)
            if (Compare(recs[size_t(n)], rec) == 0) return n;
        return 0;
    }
    void Insert(const std::vector<Rec>& recs, int32_t n) {
        const Rec& r = recs[size_t(n)];
        if (mode_ == dbf::umDistinct && r.deleted) return;
        if (mode_ != dbf::umPlain && Holder(recs, r) != 0) return;
        // After every equal key.
        auto at = std::find_if(entries_.begin(), entries_.end(),
                               [&](int32_t m) { return Compare(recs[size_t(m)], r) > 0; });
        entries_.insert(at, n);
    }
    void Remove(int32_t n) {
        auto at = std::find(entries_.begin(), entries_.end(), n);
        if (at != entries_.end()) entries_.erase(at);
    }
    // Record n rewritten from old to its current value in recs.
    void Rewrite(const std::vector<Rec>& recs, int32_t n, const Rec& old) {
        if (Compare(old, recs[size_t(n)]) == 0) return;
        Remove(n);
        Insert(recs, n);
    }
    void MarkDeleted(int32_t n) {
        if (mode_ == dbf::umDistinct) Remove(n);
    }

private:
    TagDef def_;
    bool descending_;
    dbf::TIndexUniqueMode mode_;
    std::vector<int32_t> entries_;
};

// Names of three or four letters from a small alphabet, so that keys repeat
// and differ in their trailing blanks.
std::string RandomName(std::mt19937& rng) {
    static const char* const stems[] = {"DU", "DUP", "MAR", "LE", "LEF", "ROU", "B", "BO"};
    std::string s = stems[rng() % 8];
    if (rng() % 2) s.push_back(char('A' + rng() % 4));
    return s;
}
double RandomValue(std::mt19937& rng) { return double(int(rng() % 81) - 40) / 4.0; }

// Small tables keep every step's full comparison cheap; the trees still
// reach three levels (NDX character keys: 4 per page).
constexpr int32_t kMaxRecords = 64;

class ModelRun {
public:
    ModelRun(const Scenario& scenario, uint32_t seed, int ops) : scenario_(scenario), rng_(seed), ops_(ops) {}

    void Run() {
        table_ = CreateTable(dir_.File("model.dbf"), NameValueFields(), Mode());
        recs_.resize(1);  // record numbers count from 1
        for (const TagDef& def : scenario_.tags) {
            std::string expr = def.field == kfNom ? "NOM" : "VAL";
            dbf::OpenIndex(*table_, Name(def), expr, def.options, true);
            models_.emplace_back(def);
        }
        for (int step = 0; step < ops_; ++step) {
            Step(step);
            if (HasFatalFailure() || failures_ > 3) return;
            Compare(step, step % 97 == 0);
            if (HasFatalFailure() || failures_ > 3) return;
            if (step % 500 == 499) Reopen();
        }
        Reopen();
        Compare(ops_, true);
    }

private:
    dbf::TPagedFileMode Mode() const { return scenario_.shared ? dbf::pmSharedOpen : dbf::pmExclusiveOpen; }

    static bool HasFatalFailure() { return ::testing::Test::HasFatalFailure(); }

    std::string Name(const TagDef& def) const {
        return dbf::ExtractFileExt(def.name).empty() ? std::string(def.name) : dir_.File(def.name);
    }

    void Reopen() {
        table_->CloseTable();
        table_ = OpenTable(dir_.File("model.dbf"), Mode());
        for (const TagDef& def : scenario_.tags)
            if (!dbf::ExtractFileExt(def.name).empty()) dbf::OpenIndex(*table_, Name(def), "", {}, false);
    }

    int32_t RecordCount() const { return int32_t(recs_.size()) - 1; }

    // The distinct tag that refuses rec, or nullptr.
    const TagModel* Refusing(const Rec& rec, int32_t self) const {
        for (const TagModel& m : models_) {
            if (m.Mode() != dbf::umDistinct || rec.deleted) continue;
            const int32_t h = m.Holder(recs_, rec);
            if (h != 0 && h != self) return &m;
        }
        return nullptr;
    }

    void Step(int step) {
        const int kind = RecordCount() < 8 ? 0 : int(rng_() % 10);
        if (kind < 4 && RecordCount() < kMaxRecords) {
            Rec rec{RandomName(rng_), RandomValue(rng_), false};
            const TagModel* refusing = Refusing(rec, 0);
            if (refusing) {
                try {
                    Append(*table_, rec.nom, rec.val);
                    ADD_FAILURE() << "step " << step << ": append of a key held in distinct tag "
                                  << refusing->Def().name << " succeeded";
                    ++failures_;
                } catch (const dbf::EDbfError& e) {
                    const std::string msg = e.what();
                    EXPECT_EQ(msg.rfind("Key violation. (Key already present in file).\r\nIndex: ", 0), 0u) << msg;
                    const int32_t holder = refusing->Holder(recs_, rec);
                    if (CountRefusing(rec) == 1 && refusing->Def().field == kfNom) {
                        const std::string index = dbf::ExtractFileExt(refusing->Def().name).empty()
                                                      ? refusing->Def().name
                                                      : dbf::ExtractFileName(Name(refusing->Def()));
                        EXPECT_EQ(msg, platform::Format(dbf::STRING_KEY_VIOLATION, index.c_str(), holder,
                                                        rec.nom.c_str()));
                    }
                }
                EXPECT_EQ(table_->RecordCount(), RecordCount()) << "a refused record was written";
                return;
            }
            const int32_t n = Append(*table_, rec.nom, rec.val);
            ASSERT_EQ(n, RecordCount() + 1);
            recs_.push_back(rec);
            for (TagModel& m : models_) m.Insert(recs_, n);
            return;
        }
        const int32_t n = int32_t(1 + rng_() % uint32_t(RecordCount()));
        if (kind < 8) {
            const Rec old = recs_[size_t(n)];
            Rec now = old;
            if (rng_() % 3) now.nom = RandomName(rng_);
            if (rng_() % 3) now.val = RandomValue(rng_);
            // A live record may not take a key a distinct tag holds for
            // another record: that is refused before anything is written.
            if (Refusing(now, n)) return;
            Rewrite(*table_, n, now.nom, now.val);
            recs_[size_t(n)] = now;
            for (TagModel& m : models_) m.Rewrite(recs_, n, old);
            return;
        }
        if (recs_[size_t(n)].deleted) return;
        MarkDeleted(*table_, n);
        recs_[size_t(n)].deleted = true;
        for (TagModel& m : models_) m.MarkDeleted(n);
    }

    int CountRefusing(const Rec& rec) const {
        int c = 0;
        for (const TagModel& m : models_)
            if (m.Mode() == dbf::umDistinct && m.Holder(recs_, rec) != 0) ++c;
        return c;
    }

    std::string Describe(const std::vector<int32_t>& walk) const {
        std::string s;
        for (int32_t n : walk) {
            if (size_t(n) < recs_.size())
                s += std::to_string(n) + ":" + recs_[size_t(n)].nom + "/" + std::to_string(recs_[size_t(n)].val) +
                     (recs_[size_t(n)].deleted ? "*" : "") + " ";
            else
                s += std::to_string(n) + ":? ";
        }
        return s;
    }

    void Compare(int step, bool deep) {
        for (const TagModel& m : models_) {
            TIndexFile* f = Select(*table_, Name(m.Def()));
            ASSERT_NE(f, nullptr) << m.Def().name;
            const std::vector<int32_t> walk = Walk(*f);
            if (walk != m.Entries()) {
                ADD_FAILURE() << scenario_.title << " step " << step << " tag " << m.Def().name
                              << "\n walked: " << Describe(walk) << "\n model:  " << Describe(m.Entries());
                ++failures_;
                continue;
            }
            if (deep) {
                EXPECT_EQ(WalkBack(*f), m.Entries()) << "backward walk, step " << step << " tag " << m.Def().name;
                CheckSeeks(*f, m, step);
            }
        }
        for (auto& file : table_->IndexFiles()) {
            auto* f = dynamic_cast<TIndexFile*>(file.get());
            ASSERT_NE(f, nullptr);
            const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*f);
            if (!r.Ok()) {
                ADD_FAILURE() << scenario_.title << " step " << step << ": verify\n" << Faults(r);
                ++failures_;
            }
        }
    }

    // Exact searches of every key in the model and of a few absent ones.
    void CheckSeeks(TIndexFile& f, const TagModel& m, int step) {
        dbf::TIndexCursor c(&f);
        std::vector<Rec> probes;
        for (int i = 0; i < 6; ++i) probes.push_back(Rec{RandomName(rng_), RandomValue(rng_), false});
        for (const Rec& probe : probes) {
            const std::vector<uint8_t> key =
                m.Def().field == kfNom ? CharKey(f, probe.nom) : NumKey(f, probe.val);
            int32_t first = 0;
            for (int32_t n : m.Entries())
                if (m.Compare(recs_[size_t(n)], probe) == 0) {
                    first = n;
                    break;
                }
            const bool found = f.SeekKey(key.data(), dbf::smExact);
            EXPECT_EQ(found, first != 0) << "step " << step << " tag " << m.Def().name << " key " << probe.nom
                                         << "/" << probe.val;
            if (found) {
                EXPECT_EQ(c.CurrentRecNo(), first) << "step " << step << " tag " << m.Def().name;
            }
            // After the key: the first entry that compares greater.
            int32_t after = 0;
            for (int32_t n : m.Entries())
                if (m.Compare(recs_[size_t(n)], probe) > 0) {
                    after = n;
                    break;
                }
            const bool foundAfter = f.SeekKey(key.data(), dbf::smAfterKey);
            EXPECT_EQ(foundAfter, after != 0) << "after, step " << step << " tag " << m.Def().name;
            if (foundAfter) {
                EXPECT_EQ(c.CurrentRecNo(), after) << "after, step " << step << " tag " << m.Def().name;
            }
        }
    }

    const Scenario& scenario_;
    std::mt19937 rng_;
    const int ops_;
    TempDir dir_;
    std::unique_ptr<dbf::TDbfFile> table_;
    std::vector<Rec> recs_;
    std::vector<TagModel> models_;
    int failures_ = 0;
};

const Scenario kScenarios[] = {
    {"MDX plain, unique and descending tags",
     {{"NOMP", kfNom, {dbf::ixExpression}},
      {"NOMU", kfNom, {dbf::ixUnique}},
      {"VALP", kfVal, {}},
      {"VALD", kfVal, {dbf::ixDescending}},
      {"NOMUD", kfNom, {dbf::ixUnique, dbf::ixDescending}}}},
    {"MDX distinct tags",
     {{"NOMX", kfNom, {dbf::ixPrimary}}, {"VALXD", kfVal, {dbf::ixPrimary, dbf::ixDescending}}}},
    {"NDX files", {{"nom.ndx", kfNom, {}}, {"vald.ndx", kfVal, {dbf::ixDescending}}, {"nomu.ndx", kfNom, {dbf::ixUnique}}}},
    {"NDX distinct beside an MDX tag",
     {{"NOMP", kfNom, {}}, {"valx.ndx", kfVal, {dbf::ixPrimary}}, {"nomxd.ndx", kfNom, {dbf::ixPrimary, dbf::ixDescending}}}},
    {"shared MDX and NDX",
     {{"NOMP", kfNom, {}}, {"VALU", kfVal, {dbf::ixUnique}}, {"NOMX", kfNom, {dbf::ixPrimary}},
      {"nomd.ndx", kfNom, {dbf::ixDescending}}},
     true},
};

int OpsPerRun() {
    const char* env = std::getenv("LIPIDIA_MODEL_OPS");
    if (env && std::atoi(env) > 0) return std::atoi(env);
    return 2250;
}

// Shared runs re-read every page on every step of a walk: they take fewer
// operations. 2 seeds x (4 x 2,250 + 1,000) = 20,000 operations.
int OpsOf(const Scenario& s) { return s.shared ? OpsPerRun() * 4 / 9 : OpsPerRun(); }

class ModelTest : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

TEST_P(ModelTest, TagsFollowTheModel) {
    const Scenario& s = kScenarios[std::get<0>(GetParam())];
    SCOPED_TRACE(s.title);
    ModelRun(s, std::get<1>(GetParam()), OpsOf(s)).Run();
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Values(1u, 20261220u)),
                         [](const ::testing::TestParamInfo<ModelTest::ParamType>& info) {
                             return testnames::CamelCase(kScenarios[std::get<0>(info.param)].title) + "_Seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
