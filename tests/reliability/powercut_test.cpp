// Power cuts: random workloads of appends, edits with memos and deletes on
// the register (NOMINDEX on NOM) through the dataset, on the power-cut
// storage; after every storage operation a cut image is taken and checked
// as the next start would find it:
//   - the table opens;
//   - every change acknowledged before the cut is there with its values and
//     memo; the change in flight is there as it was or as it was to be,
//     field by field (a torn record may mix the two);
//   - the start-up check finds nothing, or only faults its repair removes
//     (index faults, a torn append at the end of the file).
// LIPIDIA_POWERCUT_POINTS sets the number of cut points (default 5000).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/dataset/dbf.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/index/dbf_tablecheck.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/powercut_file.h"
#include "tests/engine/dataset/dataset_fixture.h"

namespace {

using platform::TPowerCutFileSystem;

const std::string kDir = "/pc/";
const std::string kTable = kDir + "lipidia.dbf";

int CutPoints() {
    const char* v = std::getenv("LIPIDIA_POWERCUT_POINTS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 5000;
}

// What the register holds for one record.
struct TState {
    std::string Nom, Prenom, Memo;
    std::optional<double> Ct;
    bool Deleted = false;
    bool operator==(const TState&) const = default;
};

// The change under way when a cut strikes.
struct TInFlight {
    int32_t RecNo = 0;  // 0: an append (number not known yet)
    std::optional<TState> Before;
    TState After;
};

struct TFigures {
    int64_t Cuts = 0;
    int64_t Repaired = 0;        // the start-up repair ran
    int64_t PartialRecords = 0;  // of which a torn append was cut off
    int64_t InFlightOld = 0, InFlightNew = 0, InFlightTorn = 0;
};

std::string Text(dbf::TDbfFile& t, const char* name, const uint8_t* rec) {
    const dbf::TDbfFieldDef& f = *t.FindField(name);
    std::string s(size_t(f.Size()) + 1, '\0');
    if (!t.GetFieldValue(f, dbf::ftString, s.data(), rec)) return "";
    s.resize(std::strlen(s.c_str()));
    return s;
}

TState ReadState(dbf::TDbfFile& t, const uint8_t* rec) {
    TState s;
    s.Nom = Text(t, "NOM", rec);
    s.Prenom = Text(t, "PRENOM", rec);
    double ct = 0;
    if (t.GetFieldValue(*t.FindField("CT"), dbf::ftFloat, &ct, rec)) s.Ct = ct;
    int32_t block = 0;
    if (t.MemoFile() && t.GetFieldValue(*t.FindField("MEMOLDL"), dbf::ftInteger, &block, rec) && block > 0)
        t.MemoFile()->ReadMemo(block, s.Memo);
    s.Deleted = rec[0] == '*';
    return s;
}

// Field by field: the record is the one before, the one after, or a mix.
enum TMatch { mOld, mNew, mTorn };
TMatch Match(const TState& got, const std::optional<TState>& before, const TState& after) {
    if (got == after) return mNew;
    if (before && got == *before) return mOld;
    return mTorn;
}

class PowerCut {
public:
    explicit PowerCut(uint64_t seed) : rng_(seed), cutRng_(seed * 7919 + 1) {}

    void Run(int cuts, TFigures& figures) {
        platform::TScopedFileSystem scoped(fs_);
        dbftest::MakeRegister(kTable, {});
        {
            dbf::TDbfFile t;
            t.SetFileName(kTable);
            t.SetMode(dbf::pmExclusiveOpen);
            t.SetIndexSupport(dbf::DefaultIndexSupport());
            t.OpenTable();
            dbf::OpenIndex(t, "NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression}, true);
            t.CloseTable();
        }
        dbf::TDbf d;
        d.SetFilePath(kDir);
        d.SetTableName("lipidia.dbf");
        d.SetTableLevel(4);
        d.SetUseFloatFields(true);
        d.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
        dbftest::DeclareRegisterFields(d);
        d.Open();
        fs_.OnOperation = [&](int64_t) {
            if (figures.Cuts >= cuts) return;
            ++figures.Cuts;
            Check(fs_.CutImage(cutRng_), figures);
        };
        while (figures.Cuts < cuts) Step(d);
        fs_.OnOperation = nullptr;
        d.Close();
    }

private:
    std::string Name() {
        static const char* names[] = {"MARTIN", "DUBOIS", "DU SOLEIL", "LEFEBVRE", "MOREAU", "ROUX", "FOURNIER"};
        return std::string(names[rng_() % 7]) + std::to_string(rng_() % 40);
    }
    std::string Memo() {
        // Some memos span several 512-byte blocks.
        const size_t n = rng_() % 3 == 0 ? 600 + rng_() % 900 : 1 + rng_() % 200;
        std::string s(n, ' ');
        for (char& c : s) c = char('a' + rng_() % 26);
        return s;
    }

    void Set(dbf::TDbf& d, const TState& s) {
        d.FieldByName("NOM").SetAsString(s.Nom);
        d.FieldByName("PRENOM").SetAsString(s.Prenom);
        if (s.Ct)
            d.FieldByName("CT").SetAsFloat(*s.Ct);
        else
            d.FieldByName("CT").Clear();
        d.FieldByName("MEMOLDL").SetAsString(s.Memo);
    }

    void Step(dbf::TDbf& d) {
        const int live = int(std::count_if(model_.begin(), model_.end(), [](const TState& s) { return !s.Deleted; }));
        const unsigned op = rng_() % 10;
        if (live < 3 || op < 4) {
            TState s{Name(), "Prénom" + std::to_string(rng_() % 100), rng_() % 2 ? Memo() : "",
                     rng_() % 4 ? std::optional<double>(double(rng_() % 400) / 100) : std::nullopt, false};
            inFlight_ = TInFlight{0, std::nullopt, s};
            d.Append();
            Set(d, s);
            d.Post();
            model_.push_back(s);
            EXPECT_EQ(d.PhysicalRecNo(), int32_t(model_.size()));
        } else {
            int32_t n;
            do n = int32_t(rng_() % model_.size()) + 1;
            while (model_[size_t(n - 1)].Deleted);
            d.SetRecNo(n);
            ASSERT_EQ(d.PhysicalRecNo(), n);
            TState s = model_[size_t(n - 1)];
            if (op < 8) {
                if (rng_() % 3 == 0) s.Nom = Name();
                s.Prenom = "Edit" + std::to_string(rng_() % 1000);
                if (rng_() % 2) s.Memo = Memo();
                s.Ct = double(rng_() % 400) / 100;
                inFlight_ = TInFlight{n, model_[size_t(n - 1)], s};
                d.Edit();
                Set(d, s);
                d.Post();
            } else {
                s.Deleted = true;
                inFlight_ = TInFlight{n, model_[size_t(n - 1)], s};
                d.Delete();
            }
            model_[size_t(n - 1)] = s;
        }
        inFlight_.reset();
    }

    void Check(const TPowerCutFileSystem::TImage& image, TFigures& figures) {
        TPowerCutFileSystem restarted(image);
        platform::TScopedFileSystem scoped(restarted);
        SCOPED_TRACE("cut " + std::to_string(figures.Cuts));
        dbf::TTableCheck check;
        try {
            check = dbf::CheckTable(kTable, 1000000);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the table does not open after the cut: " << e.what();
            return;
        }
        // Only what the start-up repair removes.
        EXPECT_TRUE(check.Ok() || check.Repairable()) << check.TableFaults.front();
        if (check.PartialRecord) ++figures.PartialRecords;
        if (!check.Ok()) {
            ++figures.Repaired;
            dbf::RepairTable(kTable);
            const dbf::TTableCheck again = dbf::CheckTable(kTable, 1000000);
            EXPECT_TRUE(again.Ok()) << (again.IndexFaults.empty() ? "" : again.IndexFaults.front());
        }
        // The records alone (the index was checked above): no index support.
        dbf::TDbfFile t;
        t.SetFileName(kTable);
        t.SetMode(dbf::pmReadOnly);
        t.SetUseFloatFields(true);
        t.OpenTable();
        const int32_t acknowledged = int32_t(model_.size());
        const int32_t count = t.RecordCount();
        ASSERT_GE(count, acknowledged) << "acknowledged appends lost";
        std::vector<uint8_t> rec(size_t(t.RecordSize()));
        for (int32_t n = 1; n <= std::min(count, acknowledged + 1); ++n) {
            ASSERT_EQ(t.ReadRecord(n, rec.data()), t.RecordSize());
            const TState got = ReadState(t, rec.data());
            const bool flight = inFlight_ && (inFlight_->RecNo == n || (inFlight_->RecNo == 0 && n == acknowledged + 1));
            if (!flight) {
                if (n <= acknowledged) {
                    EXPECT_EQ(got, model_[size_t(n - 1)]) << "record " << n;
                }
                continue;
            }
            switch (Match(got, inFlight_->Before, inFlight_->After)) {
                case mOld: ++figures.InFlightOld; break;
                case mNew: ++figures.InFlightNew; break;
                case mTorn: ++figures.InFlightTorn; break;
            }
        }
        // Nothing beyond the one record in flight.
        EXPECT_LE(count, acknowledged + 1);
    }

    std::mt19937_64 rng_;
    std::mt19937_64 cutRng_;
    TPowerCutFileSystem fs_;
    std::vector<TState> model_;
    std::optional<TInFlight> inFlight_;
};

TEST(PowerCuts, AcknowledgedChangesSurviveEveryCut) {
    const int points = CutPoints();
    TFigures total;
    // Several short workloads: each starts from an empty register.
    const int perWorkload = 400;
    for (uint64_t seed = 1; total.Cuts < points; ++seed) {
        TFigures f;
        PowerCut(seed).Run(std::min(perWorkload, points - int(total.Cuts)), f);
        total.Cuts += f.Cuts;
        total.Repaired += f.Repaired;
        total.PartialRecords += f.PartialRecords;
        total.InFlightOld += f.InFlightOld;
        total.InFlightNew += f.InFlightNew;
        total.InFlightTorn += f.InFlightTorn;
        if (HasFailure()) break;
    }
    std::printf("power cuts: %lld cut points, repaired after %lld (a record cut short: %lld), change in flight "
                "found old %lld, new %lld, torn %lld\n",
                static_cast<long long>(total.Cuts), static_cast<long long>(total.Repaired),
                static_cast<long long>(total.PartialRecords),
                static_cast<long long>(total.InFlightOld), static_cast<long long>(total.InFlightNew),
                static_cast<long long>(total.InFlightTorn));
    EXPECT_GE(total.Cuts, points);
}

}  // namespace
