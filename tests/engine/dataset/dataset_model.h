// A plain in-memory model of a table dataset, and a driver that applies the
// same step to a TDbf and to the model and tells where they part.
//
// The table (model.dbf, with its .dbt memo and .mdx production index)
// holds NOM C100, PRENOM C150, CT N6.2, HDL N6.2 and MEMOLDL M; the dataset
// declares them with one calculated field CT2 = CT * 2, opens the index
// definitions NOMINDEX (NOM) and CTINDEX (CT), and may be linked as the
// detail of a master table (maitre.dbf, NOM C100, a few names) on NOM.
//
// The model keeps every record the table holds (deleted ones too) and the
// order of both tags (a new or changed key goes after the equal keys
// already there, as the tree puts it). From them it derives what the
// dataset must show: the visible records in the current order (not
// deleted, accepted by the filter when Filtered is on, inside the master's
// range when the link is active on NOMINDEX), the current record, the state
// and the edit buffer with its memo.
//
// One rule places the current record after every re-read (post, delete,
// cancel, refresh, a bookmark, an index switch): the record itself when it
// is visible, else the first visible record after its place in the current
// order, else the last one before it, else none.
//
//   TDatasetModel m(folder);            // creates and opens the tables
//   std::string diff = m.Apply(step);   // "" while the two agree
//   diff = m.Compare();                 // current record, fields, visible set
//   diff = m.Reopen();                  // close, open, compare
//   diff = m.Verify();                  // the index file against the table
//
// Steps come from any source of numbers: RandomStep(rng) for a randomized
// test, StepFromBytes(data, size) for a fuzzer. Nothing here depends on a
// test framework.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/register_file.h"
#include "engine/dataset/dbf.h"
#include "engine/index/dbf_idxcur_verify.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"

namespace dsmodel {

enum TOp : uint8_t {
    opInsert, opEdit, opSetNom, opSetPrenom, opSetCt, opSetHdl, opSetMemo, opPost, opCancel, opDelete,
    opFirst, opLast, opNext, opPrior, opGotoBookmark, opSetRecNo,
    opFindFirst, opFindNext, opFindPrior, opFindLast,
    opLocateNom, opLocatePrenom, opLocateHdl, opLookupNom, opLookupPrenom,
    opIndex, opFilter, opFilterOff, opMasterOn, opMasterOff, opMasterMove, opReopen,
    opCount
};

// One step: an operation and two small parameters (taken modulo the size
// of whatever they choose from).
struct TStep {
    TOp op = opFirst;
    uint32_t a = 0;
    uint32_t b = 0;
};

inline const char* OpName(TOp op) {
    static const char* const names[] = {
        "Insert", "Edit", "SetNom", "SetPrenom", "SetCt", "SetHdl", "SetMemo", "Post", "Cancel", "Delete",
        "First", "Last", "Next", "Prior", "GotoBookmark", "SetRecNo",
        "FindFirst", "FindNext", "FindPrior", "FindLast",
        "LocateNom", "LocatePrenom", "LocateHdl", "LookupNom", "LookupPrenom",
        "Index", "Filter", "FilterOff", "MasterOn", "MasterOff", "MasterMove", "Reopen"};
    return op < opCount ? names[op] : "?";
}

inline std::string Describe(const TStep& s) {
    return std::string(OpName(s.op)) + "(" + std::to_string(s.a) + "," + std::to_string(s.b) + ")";
}

// Operations by weight: writes and moves often, switches now and then.
inline TOp OpFromNumber(uint32_t n) {
    static const uint8_t weights[opCount] = {
        6, 6, 5, 3, 5, 3, 3, 6, 2, 4,   // insert .. delete
        2, 2, 5, 4, 3, 3,               // moves
        1, 2, 2, 1,                     // find
        3, 2, 2, 2, 2,                  // locate, lookup
        2, 2, 1, 1, 1, 2, 1};           // switches, reopen
    uint32_t total = 0;
    for (uint8_t w : weights) total += w;
    uint32_t r = n % total;
    for (int i = 0; i < opCount; ++i) {
        if (r < weights[i]) return static_cast<TOp>(i);
        r -= weights[i];
    }
    return opFirst;
}

template <class Rng>
TStep RandomStep(Rng& rng) {
    TStep s;
    s.op = OpFromNumber(static_cast<uint32_t>(rng()));
    s.a = static_cast<uint32_t>(rng() % 1024);
    s.b = static_cast<uint32_t>(rng() % 1024);
    return s;
}

// Three bytes a step; false when fewer remain.
inline bool StepFromBytes(const uint8_t*& data, size_t& size, TStep& step) {
    if (size < 3) return false;
    step.op = OpFromNumber(data[0]);
    step.a = data[1];
    step.b = data[2];
    data += 3;
    size -= 3;
    return true;
}

// What the steps choose from.
inline const std::vector<std::string>& Names() {
    static const std::vector<std::string> v = {"DU",     "DU SOLEIL", "DUBOIS", "DUPONT", "MARTIN",
                                               "MAR",    "B",         "BO",     "LEFEVRE", ""};
    return v;
}
// Searched names: the names, then texts no record holds.
inline const std::vector<std::string>& Probes() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> p = Names();
        for (const char* x : {"D", "DUP", "M", "ZZZ", "A"}) p.push_back(x);
        return p;
    }();
    return v;
}
inline const std::vector<std::string>& Prenoms() {
    static const std::vector<std::string> v = {"Anne", "ANNE", "Jean", "Jeanne", "Paul", ""};
    return v;
}
inline const std::vector<std::optional<double>>& Numbers() {
    static const std::vector<std::optional<double>> v = {std::nullopt, 0.0, 1.25, 2.49, 2.5, 3.75, -1.5, 10.0};
    return v;
}
inline const std::vector<std::string>& Memos() {
    static const std::vector<std::string> v = {"", "memo court", "memo de B\r\nligne 2", std::string(700, 'x') + "fin",
                                               "autre memo"};
    return v;
}
inline const std::vector<std::string>& MasterNames() {
    static const std::vector<std::string> v = {"DUPONT", "MARTIN", "DU", "ZORRO"};
    return v;
}

template <class T>
const T& Pick(const std::vector<T>& v, uint32_t n) {
    return v[n % v.size()];
}

struct TRec {
    std::string nom, prenom;
    std::optional<double> ct, hdl;
    std::string memo;
    bool deleted = false;
};

class TDatasetModel {
public:
    explicit TDatasetModel(std::string folder) : dir_(std::move(folder)) {
        if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
        CreateTables();
        SetUpMaster();
        SetUpDetail();
        master_.Open();
        recs_.resize(1);  // record numbers count from 1
        d_.Open();
        cur_ = 0;
    }
    ~TDatasetModel() {
        try {
            d_.SetMasterSource(nullptr);
            d_.Close();
            master_.Close();
        } catch (...) {
        }
    }
    TDatasetModel(const TDatasetModel&) = delete;
    TDatasetModel& operator=(const TDatasetModel&) = delete;

    dbf::TDbf& DataSet() { return d_; }
    int32_t RecordCount() const { return int32_t(recs_.size()) - 1; }

    // Applies the step to both; "" when they agree afterwards.
    std::string Apply(const TStep& s) {
        std::string expectedError;
        std::string actualError;
        lenient_ = false;
        checkEof_ = checkBof_ = false;
        countBefore_ = RecordCount();
        linkedBefore_ = linked_;
        try {
            expectedError = Model(s);
        } catch (const std::exception& e) {
            return Describe(s) + ": the model failed: " + e.what();
        }
        try {
            Drive(s);
        } catch (const std::exception& e) {
            actualError = e.what();
        }
        if (actualError != expectedError)
            return Describe(s) + ": error \"" + actualError + "\", expected \"" + expectedError + "\"";
        return Check(Describe(s));
    }

    // The current record, its fields and, in browse state, the visible
    // records in order.
    std::string Compare() { return Check("compare"); }

    std::string Reopen() {
        TStep s;
        s.op = opReopen;
        return Apply(s);
    }

    // The production index against the table.
    std::string Verify() {
        dbf::TDbfFile* f = d_.DbfFile();
        if (!f) return "verify: the dataset is closed";
        auto* index = dynamic_cast<dbf::TIndexFile*>(f->ProductionIndex());
        if (!index) return "verify: no production index";
        dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*index);
        std::string out;
        for (const std::string& line : r.Faults) out += "verify: " + line + "\n";
        return out;
    }

    // The model's records, order and settings, for a failure report.
    std::string Dump() const {
        std::string out = "state " + std::to_string(state_) + " current " + std::to_string(cur_) + " index " +
                          std::to_string(index_) + " filter " + std::to_string(filter_) +
                          (filtered_ ? " on" : " off") + (linked_ ? " linked to " + Pick(MasterNames(), masterPos_) : "") +
                          "\n";
        for (int32_t n : Order()) {
            const TRec& r = recs_[size_t(n)];
            out += "  " + std::to_string(n) + (r.deleted ? "*" : "") + (Visible(n) ? " " : " (hidden) ") + r.nom +
                   "/" + r.prenom + "/" + NumberText(r.ct) + "/" + NumberText(r.hdl) + "/" + r.memo.substr(0, 12) + "\n";
        }
        return out;
    }

private:
    enum TState { stBrowse, stEdit, stInsert };
    enum TIndexChoice { ixPhysical = 0, ixNom = 1, ixCt = 2 };

    // ---- tables ----

    void CreateTables() {
        static const lipidia::TRegisterColumn modelColumns[] = {
            {"NOM", 'C', 100, 0}, {"PRENOM", 'C', 150, 0}, {"CT", 'N', 6, 2}, {"HDL", 'N', 6, 2}, {"MEMOLDL", 'M', 10, 0},
        };
        static const lipidia::TRegisterColumn masterColumns[] = {{"NOM", 'C', 100, 0}};
        {
            dbf::TDbfFile f;
            lipidia::CreateRegisterTable(f, dir_ + "model.dbf", 0x58, modelColumns);
            f.CloseTable();
        }
        dbf::TDbfFile f;
        lipidia::CreateRegisterTable(f, dir_ + "maitre.dbf", 0x58, masterColumns);
        std::vector<uint8_t> rec(size_t(f.RecordSize()));
        for (const std::string& n : MasterNames()) {
            f.BlankRecord(rec.data());
            f.SetFieldValue(f.FieldIndex("NOM"), dbf::ftString, rec.data(), n.c_str());
            f.InsertRecord(rec.data());
        }
        f.CloseTable();
    }

    void SetUpMaster() {
        master_.SetFilePath(dir_);
        master_.SetTableName("maitre.dbf");
        masterSource_.SetDataSet(&master_);
    }

    void SetUpDetail() {
        d_.SetFilePath(dir_);
        d_.SetTableName("model.dbf");
        d_.AddField<dbf::TStringField>("NOM", 100);
        d_.AddField<dbf::TStringField>("PRENOM", 150);
        d_.AddField<dbf::TFloatField>("CT");
        d_.AddField<dbf::TFloatField>("HDL");
        d_.AddField<dbf::TFloatField>("CT2", dbf::fkCalculated);
        d_.AddField<dbf::TMemoField>("MEMOLDL");
        d_.IndexDefs().Add("NOMINDEX", "NOM", {dbf::ixExpression});
        d_.IndexDefs().Add("CTINDEX", "CT", {});
        d_.OnCalcFields = [](dbf::TDataSet& ds) {
            dbf::TField& ct = ds.FieldByName("CT");
            if (!ct.IsNull()) ds.FieldByName("CT2").SetAsFloat(ct.AsFloat() * 2);
        };
        d_.SetMasterFields("NOM");
    }

    // ---- the model's view ----

    static int CompareNumbers(const std::optional<double>& a, const std::optional<double>& b) {
        // An empty number keys as zero.
        const double x = a.value_or(0.0), y = b.value_or(0.0);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Character keys of upper-case letters and blanks, blank-padded: the
    // plain text order.
    static int CompareNames(const std::string& a, const std::string& b) { return a < b ? -1 : a > b ? 1 : 0; }

    static bool FilterAccepts(int kind, const TRec& r) {
        switch (kind) {
            case 0: return r.nom.compare(0, 2, "DU") == 0;
            case 1: return r.ct.value_or(0.0) > 2;
            case 2: return r.ct && *r.ct * 2 >= 5;
            default: return true;
        }
    }
    bool InRange(const TRec& r) const { return !(linked_ && index_ == ixNom) || r.nom == Pick(MasterNames(), masterPos_); }
    bool Visible(int32_t n) const {
        const TRec& r = recs_[size_t(n)];
        return !r.deleted && (!filtered_ || FilterAccepts(filter_, r)) && InRange(r);
    }
    // What a record search accepts: the filter applies whether or not
    // Filtered is on.
    bool Findable(int32_t n) const {
        const TRec& r = recs_[size_t(n)];
        return !r.deleted && (filter_ < 0 || FilterAccepts(filter_, r)) && InRange(r);
    }

    std::vector<int32_t> Order() const {
        if (index_ == ixNom) return nomOrder_;
        if (index_ == ixCt) return ctOrder_;
        std::vector<int32_t> v;
        for (int32_t n = 1; n <= RecordCount(); ++n) v.push_back(n);
        return v;
    }
    std::vector<int32_t> VisibleRecords() const {
        std::vector<int32_t> v;
        for (int32_t n : Order())
            if (Visible(n)) v.push_back(n);
        return v;
    }
    int32_t FirstVisible() const {
        for (int32_t n : Order())
            if (Visible(n)) return n;
        return 0;
    }
    int32_t LastVisible() const {
        const std::vector<int32_t> o = Order();
        for (auto it = o.rbegin(); it != o.rend(); ++it)
            if (Visible(*it)) return *it;
        return 0;
    }
    // The record, else the next visible one after its place, else the
    // prior one; a record not in the order (none) gives none.
    int32_t Anchor(int32_t n) const {
        const std::vector<int32_t> o = Order();
        auto at = std::find(o.begin(), o.end(), n);
        if (at == o.end()) return 0;
        for (auto it = at; it != o.end(); ++it)
            if (Visible(*it)) return *it;
        for (auto it = at; it != o.begin();) {
            --it;
            if (Visible(*it)) return *it;
        }
        return 0;
    }
    // The next (prior) record after n in the order that passes the test.
    template <class F>
    int32_t Step(int32_t n, bool forward, F&& accept) const {
        const std::vector<int32_t> o = Order();
        auto at = std::find(o.begin(), o.end(), n);
        if (at == o.end()) return 0;
        if (forward) {
            for (auto it = at + 1; it != o.end(); ++it)
                if (accept(*it)) return *it;
        } else {
            for (auto it = at; it != o.begin();) {
                --it;
                if (accept(*it)) return *it;
            }
        }
        return 0;
    }

    void InsertInTags(int32_t n) {
        const TRec& r = recs_[size_t(n)];
        auto place = [&](std::vector<int32_t>& order, auto compare) {
            auto at = std::find_if(order.begin(), order.end(),
                                   [&](int32_t m) { return compare(recs_[size_t(m)], r) > 0; });
            order.insert(at, n);
        };
        place(nomOrder_, [](const TRec& a, const TRec& b) { return CompareNames(a.nom, b.nom); });
        place(ctOrder_, [](const TRec& a, const TRec& b) { return CompareNumbers(a.ct, b.ct); });
    }
    void RewriteInTags(int32_t n, const TRec& old) {
        const TRec& r = recs_[size_t(n)];
        auto move = [&](std::vector<int32_t>& order, bool changed, auto compare) {
            if (!changed) return;
            order.erase(std::find(order.begin(), order.end(), n));
            auto at = std::find_if(order.begin(), order.end(),
                                   [&](int32_t m) { return compare(recs_[size_t(m)], r) > 0; });
            order.insert(at, n);
        };
        move(nomOrder_, CompareNames(old.nom, r.nom) != 0,
             [](const TRec& a, const TRec& b) { return CompareNames(a.nom, b.nom); });
        move(ctOrder_, CompareNumbers(old.ct, r.ct) != 0,
             [](const TRec& a, const TRec& b) { return CompareNumbers(a.ct, b.ct); });
    }

    // ---- the model's steps (answer the error the dataset must raise) ----

    void MPost() {
        if (state_ == stInsert) {
            recs_.push_back(buf_);
            const int32_t n = RecordCount();
            InsertInTags(n);
            state_ = stBrowse;
            cur_ = Anchor(n);
        } else if (state_ == stEdit) {
            const TRec old = recs_[size_t(cur_)];
            recs_[size_t(cur_)] = buf_;
            RewriteInTags(cur_, old);
            state_ = stBrowse;
            cur_ = Anchor(cur_);
        }
    }
    void MCancel() {
        if (state_ == stInsert) cur_ = insertBookmark_;
        state_ = stBrowse;
    }
    void MCheckBrowseMode() {
        if (state_ == stBrowse) return;
        if (modified_) MPost();
        else MCancel();
    }
    void MInsert() {
        MCheckBrowseMode();
        insertBookmark_ = cur_;
        buf_ = TRec{};
        state_ = stInsert;
        modified_ = false;
    }
    // A refresh: the current record placed again, or the first visible.
    void MRefresh() {
        MCheckBrowseMode();
        cur_ = cur_ ? Anchor(cur_) : FirstVisible();
    }

    std::string Model(const TStep& s) {
        switch (s.op) {
            case opInsert:
                MInsert();
                return "";
            case opEdit:
                if (state_ != stBrowse) return "";
                if (cur_ == 0) {
                    MInsert();
                    return "";
                }
                buf_ = recs_[size_t(cur_)];
                state_ = stEdit;
                modified_ = false;
                return "";
            case opSetNom: case opSetPrenom: case opSetCt: case opSetHdl: case opSetMemo:
                if (state_ == stBrowse) return dbf::SNotEditing;
                if (s.op == opSetNom) buf_.nom = Pick(Names(), s.a);
                if (s.op == opSetPrenom) buf_.prenom = Pick(Prenoms(), s.a);
                if (s.op == opSetCt) buf_.ct = Pick(Numbers(), s.a);
                if (s.op == opSetHdl) buf_.hdl = Pick(Numbers(), s.a);
                if (s.op == opSetMemo) buf_.memo = Pick(Memos(), s.a);
                modified_ = true;
                return "";
            case opPost:
                if (state_ == stBrowse) return dbf::SNotEditing;
                MPost();
                return "";
            case opCancel:
                MCancel();
                return "";
            case opDelete:
                if (state_ == stInsert) {
                    MCancel();
                    return "";
                }
                if (cur_ == 0) return dbf::SDataSetEmpty;
                state_ = stBrowse;
                recs_[size_t(cur_)].deleted = true;
                cur_ = Anchor(cur_);
                return "";
            case opFirst:
                MCheckBrowseMode();
                cur_ = FirstVisible();
                checkBof_ = true;
                bof_ = true;
                return "";
            case opLast:
                MCheckBrowseMode();
                cur_ = LastVisible();
                checkEof_ = true;
                eof_ = true;
                return "";
            case opNext: case opPrior: {
                MCheckBrowseMode();
                const bool forward = s.op == opNext;
                const int32_t n = cur_ ? Step(cur_, forward, [&](int32_t m) { return Visible(m); }) : 0;
                if (n) cur_ = n;
                if (forward) {
                    checkEof_ = true;
                    eof_ = n == 0;
                } else {
                    checkBof_ = true;
                    bof_ = n == 0;
                }
                return "";
            }
            case opGotoBookmark: {
                MCheckBrowseMode();
                // 0 is the first record; a number that names no record
                // leaves the current one.
                const int32_t b = int32_t(s.a % uint32_t(countBefore_ + 2));
                if (b == 0) cur_ = FirstVisible();
                else if (b <= RecordCount()) cur_ = Anchor(b);
                return "";
            }
            case opSetRecNo: {
                MCheckBrowseMode();
                const int32_t n = int32_t(s.a % uint32_t(countBefore_ + 2));
                if (index_ != ixPhysical) {
                    lenient_ = true;  // positions in index order are estimates
                } else if (n < 1) {
                    cur_ = FirstVisible();
                } else if (n > RecordCount()) {
                    cur_ = LastVisible();
                } else {
                    cur_ = Anchor(n);
                }
                return "";
            }
            case opFindFirst: case opFindLast: case opFindNext: case opFindPrior: {
                MCheckBrowseMode();
                auto accept = [&](int32_t m) { return Findable(m); };
                int32_t n = 0;
                const std::vector<int32_t> o = Order();
                if (s.op == opFindFirst) {
                    for (int32_t m : o)
                        if (accept(m)) { n = m; break; }
                } else if (s.op == opFindLast) {
                    for (auto it = o.rbegin(); it != o.rend(); ++it)
                        if (accept(*it)) { n = *it; break; }
                } else if (cur_) {
                    n = Step(cur_, s.op == opFindNext, accept);
                }
                if (n) cur_ = n;
                return "";
            }
            case opLocateNom: case opLookupNom: {
                if (s.op == opLocateNom) MCheckBrowseMode();
                const std::string& want = Pick(Probes(), s.a);
                const bool partial = s.op == opLocateNom && (s.b & 1);
                // The index way: the first record in name order, not deleted,
                // filtered when Filtered is on, inside the range, whose key
                // is not less than the value; the exact way needs it equal.
                int32_t found = 0;
                for (int32_t m : nomOrder_) {
                    const TRec& r = recs_[size_t(m)];
                    if (r.deleted || (filtered_ && !FilterAccepts(filter_, r)) || !InRange(r)) continue;
                    if (CompareNames(r.nom, want) < 0) continue;
                    if (partial || r.nom == want) found = m;
                    break;
                }
                if (s.op == opLocateNom) {
                    if (found) cur_ = found;
                    locateFound_ = found != 0;
                } else {
                    lookup_ = found ? LookupNomResult(recs_[size_t(found)]) : std::vector<std::string>{};
                }
                return "";
            }
            case opLocatePrenom: case opLookupPrenom: case opLocateHdl: {
                if (s.op != opLookupPrenom) MCheckBrowseMode();
                int32_t found = 0;
                for (int32_t m : VisibleRecords()) {
                    if (s.op == opLocateHdl ? MatchesHdl(recs_[size_t(m)], s) : MatchesPrenom(recs_[size_t(m)], s)) {
                        found = m;
                        break;
                    }
                }
                if (s.op == opLookupPrenom) {
                    lookup_ = found ? LookupPrenomResult(recs_[size_t(found)]) : std::vector<std::string>{};
                } else {
                    if (found) cur_ = found;
                    locateFound_ = found != 0;
                }
                return "";
            }
            case opIndex: {
                MCheckBrowseMode();
                TIndexChoice next = static_cast<TIndexChoice>(s.a % 3);
                // Linked on names: the link's key fits NOMINDEX only.
                if (linked_ && next == ixCt) next = ixNom;
                index_ = next;
                if (cur_) cur_ = Anchor(cur_);
                else lenient_ = true;  // a fresh cursor starts where its index file stood
                return "";
            }
            case opFilter:
                MCheckBrowseMode();
                filter_ = int(s.a % 3);
                filtered_ = true;
                cur_ = cur_ ? Anchor(cur_) : FirstVisible();
                return "";
            case opFilterOff:
                if (!filtered_) return "";
                MCheckBrowseMode();
                filtered_ = false;
                MRefresh();
                return "";
            case opMasterOn:
                if (linked_) return "";
                MCheckBrowseMode();
                if (index_ != ixNom) {
                    index_ = ixNom;
                    if (cur_) cur_ = Anchor(cur_);
                }
                linked_ = true;
                cur_ = FirstVisible();
                return "";
            case opMasterOff:
                if (!linked_) return "";
                linked_ = false;
                // In physical order the range was never applied: nothing to lift.
                if (index_ == ixNom) MRefresh();
                return "";
            case opMasterMove: {
                const int32_t count = int32_t(MasterNames().size());
                switch (s.a % 4) {
                    case 0: masterPos_ = 0; break;
                    case 1: masterPos_ = count - 1; break;
                    case 2: masterPos_ = std::min(masterPos_ + 1, count - 1); break;
                    default: masterPos_ = std::max(masterPos_ - 1, 0); break;
                }
                if (linked_) {
                    MCheckBrowseMode();
                    if (index_ == ixNom) cur_ = FirstVisible();
                }
                return "";
            }
            case opReopen:
                // Closing discards a pending edit or insert.
                state_ = stBrowse;
                cur_ = FirstVisible();
                return "";
            case opCount:
                break;
        }
        return "";
    }

    static bool SameText(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
    // The scan way on PRENOM: exact, or ignoring case, or the beginning of
    // the text with loPartialKey.
    static bool MatchesPrenom(const TRec& r, const TStep& s) {
        const std::string& want = Pick(Prenoms(), s.a);
        const bool ci = s.op == opLocatePrenom && (s.b & 2);
        const bool partial = s.op == opLocatePrenom && (s.b & 1);
        auto same = [&](const std::string& x, const std::string& y) { return ci ? SameText(x, y) : x == y; };
        if (same(r.prenom, want)) return true;
        if (partial && want.size() < r.prenom.size()) return want.empty() || same(r.prenom.substr(0, want.size()), want);
        return false;
    }
    // The scan way on HDL, with the value as a number or as its text.
    static bool MatchesHdl(const TRec& r, const TStep& s) {
        const std::optional<double>& want = Pick(Numbers(), s.a);
        if (!want) return !r.hdl;  // null matches null
        return r.hdl && *r.hdl == *want;
    }
    static std::string NumberText(const std::optional<double>& v) {
        if (!v) return "(null)";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", *v);
        return buf;
    }
    static std::vector<std::string> LookupNomResult(const TRec& r) {
        return {r.prenom, NumberText(r.ct), NumberText(r.ct ? std::optional<double>(*r.ct * 2) : std::nullopt), r.memo};
    }
    static std::vector<std::string> LookupPrenomResult(const TRec& r) { return {r.nom, NumberText(r.hdl)}; }

    // ---- the dataset's steps ----

    void Drive(const TStep& s) {
        switch (s.op) {
            case opInsert: d_.Insert(); break;
            case opEdit: d_.Edit(); break;
            case opSetNom: d_.FieldByName("NOM").SetAsString(Pick(Names(), s.a)); break;
            case opSetPrenom: d_.FieldByName("PRENOM").SetAsString(Pick(Prenoms(), s.a)); break;
            case opSetCt: case opSetHdl: {
                dbf::TField& f = d_.FieldByName(s.op == opSetCt ? "CT" : "HDL");
                const std::optional<double>& v = Pick(Numbers(), s.a);
                if (v) f.SetAsFloat(*v);
                else f.Clear();
                break;
            }
            case opSetMemo: d_.FieldByName("MEMOLDL").SetAsString(Pick(Memos(), s.a)); break;
            case opPost: d_.Post(); break;
            case opCancel: d_.Cancel(); break;
            case opDelete: d_.Delete(); break;
            case opFirst: d_.First(); break;
            case opLast: d_.Last(); break;
            case opNext: d_.Next(); break;
            case opPrior: d_.Prior(); break;
            case opGotoBookmark: d_.GotoBookmark(int32_t(s.a % uint32_t(RecordCountBefore() + 2))); break;
            case opSetRecNo: d_.SetRecNo(int32_t(s.a % uint32_t(RecordCountBefore() + 2))); break;
            case opFindFirst: d_.FindFirst(); break;
            case opFindNext: d_.FindNext(); break;
            case opFindPrior: d_.FindPrior(); break;
            case opFindLast: d_.FindLast(); break;
            case opLocateNom: {
                dbf::TLocateOptions o;
                if (s.b & 1) o.Include(dbf::loPartialKey);
                if (s.b & 2) o.Include(dbf::loCaseInsensitive);  // no part in the index way
                gotFound_ = d_.Locate("NOM", platform::TVariant(Pick(Probes(), s.a)), o);
                break;
            }
            case opLocatePrenom: {
                dbf::TLocateOptions o;
                if (s.b & 1) o.Include(dbf::loPartialKey);
                if (s.b & 2) o.Include(dbf::loCaseInsensitive);
                gotFound_ = d_.Locate("PRENOM", platform::TVariant(Pick(Prenoms(), s.a)), o);
                break;
            }
            case opLocateHdl: {
                const std::optional<double>& v = Pick(Numbers(), s.a);
                platform::TVariant value = platform::TVariant::Null();
                if (v) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.2f", *v);
                    value = (s.b & 1) ? platform::TVariant(std::string(text)) : platform::TVariant(*v);
                }
                gotFound_ = d_.Locate("HDL", value, dbf::TLocateOptions{});
                break;
            }
            case opLookupNom:
                gotLookup_ = d_.Lookup("NOM", platform::TVariant(Pick(Probes(), s.a)), "PRENOM;CT;CT2;MEMOLDL");
                break;
            case opLookupPrenom:
                gotLookup_ = d_.Lookup("PRENOM", platform::TVariant(Pick(Prenoms(), s.a)), "NOM;HDL");
                break;
            case opIndex: {
                static const char* const names[] = {"", "NOMINDEX", "CTINDEX"};
                uint32_t k = s.a % 3;
                if (linkedBefore_ && k == 2) k = 1;
                d_.SetIndexName(names[k]);
                break;
            }
            case opFilter: {
                // Off while it changes, so that no refresh on the way sees
                // half of the new filter.
                d_.CheckBrowseMode();
                d_.SetFiltered(false);
                const int kind = int(s.a % 3);
                if (kind == 2) {
                    d_.OnFilterRecord = [](dbf::TDataSet& ds, bool& accept) {
                        dbf::TField& f = ds.FieldByName("CT2");
                        accept = !f.IsNull() && f.AsFloat() >= 5;
                    };
                    d_.SetFilter("");
                } else {
                    d_.OnFilterRecord = nullptr;
                    d_.SetFilter(kind == 0 ? "NOM = 'DU*'" : "CT > 2");
                }
                d_.SetFiltered(true);
                break;
            }
            case opFilterOff: d_.SetFiltered(false); break;
            case opMasterOn:
                if (linkedBefore_) break;
                d_.CheckBrowseMode();
                if (d_.IndexName() != "NOMINDEX") d_.SetIndexName("NOMINDEX");
                d_.SetMasterSource(&masterSource_);
                d_.SetMasterFields("NOM");
                break;
            case opMasterOff:
                if (!linkedBefore_) break;
                // Two ways to end the link: no source, or no fields.
                if (s.b & 1) d_.SetMasterFields("");
                else d_.SetMasterSource(nullptr);
                break;
            case opMasterMove:
                switch (s.a % 4) {
                    case 0: master_.First(); break;
                    case 1: master_.Last(); break;
                    case 2: master_.Next(); break;
                    default: master_.Prior(); break;
                }
                break;
            case opReopen:
                d_.Close();
                d_.Open();
                break;
            case opCount: break;
        }
    }

    // ---- comparison ----

    int32_t RecordCountBefore() const { return countBefore_; }

    static std::string FieldNumber(dbf::TField& f) {
        return f.IsNull() ? std::string("(null)") : NumberText(f.AsFloat());
    }

    std::string Fields(const TRec& want, const std::string& what) {
        std::string out;
        auto field = [&](const char* name, const std::string& got, const std::string& expected) {
            if (got != expected) out += what + ": " + name + " is \"" + got + "\", expected \"" + expected + "\"\n";
        };
        field("NOM", d_.FieldByName("NOM").AsString(), want.nom);
        field("PRENOM", d_.FieldByName("PRENOM").AsString(), want.prenom);
        field("CT", FieldNumber(d_.FieldByName("CT")), NumberText(want.ct));
        field("HDL", FieldNumber(d_.FieldByName("HDL")), NumberText(want.hdl));
        field("CT2", FieldNumber(d_.FieldByName("CT2")),
              NumberText(want.ct ? std::optional<double>(*want.ct * 2) : std::nullopt));
        field("MEMOLDL", d_.FieldByName("MEMOLDL").AsString(), want.memo);
        return out;
    }

    static std::string VariantText(const platform::TVariant& v) {
        if (v.IsNull()) return "";
        if (v.Type() == platform::varString) return v.AsString();
        return NumberText(v.AsDouble());
    }

    std::string Check(const std::string& what) {
        const dbf::TDataSetState want = state_ == stEdit ? dbf::dsEdit : state_ == stInsert ? dbf::dsInsert : dbf::dsBrowse;
        if (d_.State() != want)
            return what + ": state " + std::to_string(d_.State()) + ", expected " + std::to_string(want);
        if (lenient_ && state_ == stBrowse) {
            // Any visible record will do; the model follows the dataset.
            const int32_t got = d_.PhysicalRecNo();
            const bool any = FirstVisible() != 0;
            if (got == 0 ? any : (got > RecordCount() || !Visible(got)))
                return what + ": current record " + std::to_string(got) + " where another was expected";
            cur_ = got;
        }
        std::string out;
        if (state_ == stInsert) {
            out += Fields(buf_, what + " (inserted record)");
        } else {
            const int32_t got = d_.PhysicalRecNo();
            if (got != cur_) return what + ": current record " + std::to_string(got) + ", expected " + std::to_string(cur_);
            if (cur_ == 0) {
                if (!d_.IsEmpty()) out += what + ": the dataset is not empty\n";
            } else {
                out += Fields(state_ == stEdit ? buf_ : recs_[size_t(cur_)], what + " record " + std::to_string(cur_));
            }
        }
        if (checkEof_ && d_.Eof() != eof_) out += what + ": Eof " + std::to_string(d_.Eof()) + "\n";
        if (checkBof_ && d_.Bof() != bof_) out += what + ": Bof " + std::to_string(d_.Bof()) + "\n";
        if (lastOp(what, opLocateNom) || lastOp(what, opLocatePrenom) || lastOp(what, opLocateHdl)) {
            if (gotFound_ != locateFound_) out += what + ": Locate answered " + std::to_string(gotFound_) + "\n";
        }
        if (lastOp(what, opLookupNom) || lastOp(what, opLookupPrenom)) {
            std::vector<std::string> got;
            if (!gotLookup_.IsNull())
                for (const platform::TVariant& v : gotLookup_.Items()) got.push_back(VariantText(v));
            for (std::string& t : lookup_)
                if (t == "(null)") t.clear();
            for (std::string& t : got)
                if (t == "(null)") t.clear();
            if (got != lookup_) {
                out += what + ": Lookup gave [";
                for (const auto& t : got) out += t.substr(0, 20) + ";";
                out += "], expected [";
                for (const auto& t : lookup_) out += t.substr(0, 20) + ";";
                out += "]\n";
            }
        }
        if (!out.empty() || state_ != stBrowse) return out;
        return out + Walk(what);
    }

    bool lastOp(const std::string& what, TOp op) const { return what.rfind(std::string(OpName(op)) + "(", 0) == 0; }

    // The visible records in order, walked from the first; the current
    // record is found again afterwards by its bookmark.
    std::string Walk(const std::string& what) {
        std::vector<int32_t> got;
        const int32_t saved = d_.PhysicalRecNo();
        d_.First();
        for (int guard = 0; !d_.Eof() && guard <= RecordCount() + 1; ++guard) {
            got.push_back(d_.PhysicalRecNo());
            d_.Next();
        }
        if (saved) d_.GotoBookmark(saved);
        const std::vector<int32_t> want = VisibleRecords();
        std::string out;
        if (got != want) {
            auto list = [&](const std::vector<int32_t>& v) {
                std::string t;
                for (int32_t n : v) t += std::to_string(n) + ":" + recs_[size_t(n)].nom + " ";
                return t;
            };
            out += what + ": visible\n  got:   " + list(got) + "\n  model: " + list(want) + "\n";
        }
        if (d_.PhysicalRecNo() != cur_)
            out += what + ": back at " + std::to_string(d_.PhysicalRecNo()) + " after the walk, expected " +
                   std::to_string(cur_) + "\n";
        return out;
    }

    std::string dir_;
    dbf::TDbf master_;
    dbf::TDataSource masterSource_;
    dbf::TDbf d_;

    std::vector<TRec> recs_;
    std::vector<int32_t> nomOrder_, ctOrder_;
    TState state_ = stBrowse;
    int32_t cur_ = 0;
    TRec buf_;
    bool modified_ = false;
    int32_t insertBookmark_ = 0;
    TIndexChoice index_ = ixPhysical;
    int filter_ = -1;  // the last filter set (-1: none)
    bool filtered_ = false;
    bool linked_ = false;
    int32_t masterPos_ = 0;

    // Expectations of the last step.
    bool lenient_ = false;
    bool checkEof_ = false, checkBof_ = false, eof_ = false, bof_ = false;
    bool locateFound_ = false, gotFound_ = false;
    std::vector<std::string> lookup_;
    platform::TVariant gotLookup_;
    // Taken before the model's step: the dataset's step must choose from
    // the same numbers.
    int32_t countBefore_ = 0;
    bool linkedBefore_ = false;
};

}  // namespace dsmodel
