// Calculated fields and the road of one event: editing a lab value of the
// program's register through the dataset, with the program's own lipid
// calculation as the OnCalcFields handler.
#include "tests/engine/dataset/dataset_fixture.h"

#include "app/lipid_calc.h"
// The calculation is a pure unit of the application; it is compiled into
// this test so the handler below is the program's own arithmetic.
#include "app/lipid_calc.cpp"  // NOLINT(bugprone-suspicious-include)
#include "engine/index/dbf_idxfile.h"

using namespace dbf;
using namespace dbftest;

namespace {

const char* const kResults[] = {"VLDL", "LDL", "CTHDL", "LDLHDL", "CTTG", "TGCT", "APOBAPOA1"};

// The main window's Dbf1CalcFields: feeds the calculation the fields and
// stores what it returns.
void CalcFields(TDataSet& ds) {
    lipidia::TLipidInputs in;
    in.CT = ds.FieldByName("CT").AsFloat();
    in.HDL = ds.FieldByName("HDL").AsFloat();
    in.TG = ds.FieldByName("TG").AsFloat();
    in.APOA1 = ds.FieldByName("APOA1").AsFloat();
    in.APOB = ds.FieldByName("APOB").AsFloat();
    lipidia::TLipidResults r = lipidia::ComputeLipids(in);
    const std::optional<double>* out[] = {&r.VLDL, &r.LDL, &r.CTHDL, &r.LDLHDL, &r.CTTG, &r.TGCT, &r.APOBAPOA1};
    for (size_t i = 0; i < 7; ++i)
        if (*out[i]) ds.FieldByName(kResults[i]).SetAsFloat(**out[i]);
}

class DbfCalc : public ::testing::Test {
protected:
    void SetUp() override {
        MakeRegister(dir.File("lipidia.dbf"), {{"MARTIN", "Anne", 1.8, 0.5, 1.2},
                                               {"DUPONT", "Jean", 2.49, 0.32, 3.39, 0.92, 0.95},
                                               {"DURAND", "Paul", 2.0, 0.5, 0.0}});
        SetupRegister(dbf, dir);
        DeclareRegisterFields(dbf);
        dbf.OnCalcFields = [this](TDataSet& ds) {
            ++calls;
            // Every result is null when the handler starts.
            for (const char* n : kResults)
                if (!ds.FieldByName(n).IsNull()) ++stale;
            CalcFields(ds);
        };
    }
    double F(const char* name) { return dbf.FieldByName(name).AsFloat(); }
    TTempDir dir;
    TDbf dbf;
    int calls = 0;
    int stale = 0;
};

TEST_F(DbfCalc, ResultsFollowEveryRead) {
    dbf.Open();
    EXPECT_GT(calls, 0);
    EXPECT_DOUBLE_EQ(F("VLDL"), 0.24);
    EXPECT_DOUBLE_EQ(F("LDL"), 1.06);
    EXPECT_EQ(dbf.FieldByName("CTHDL").AsString(), "3.6");

    dbf.Next();  // DUPONT: the worked example of the program's calculation
    EXPECT_DOUBLE_EQ(F("VLDL"), 0.68);
    EXPECT_DOUBLE_EQ(F("LDL"), 1.49);
    EXPECT_DOUBLE_EQ(F("CTHDL"), 7.78);
    EXPECT_DOUBLE_EQ(F("LDLHDL"), 4.66);
    EXPECT_DOUBLE_EQ(F("CTTG"), 0.73);
    EXPECT_DOUBLE_EQ(F("TGCT"), 1.36);
    EXPECT_DOUBLE_EQ(F("APOBAPOA1"), 1.03);

    dbf.Next();  // DURAND: TG 0 gives no result at all
    for (const char* n : kResults) EXPECT_TRUE(dbf.FieldByName(n).IsNull()) << n;
    EXPECT_EQ(dbf.FieldByName("VLDL").AsString(), "");
    EXPECT_EQ(stale, 0) << "results left over from an earlier computation";
}

TEST_F(DbfCalc, RecomputedOnEditAndAfterEveryFieldWrite) {
    TDataSource src(&dbf);
    TRecordingLink link;
    link.SetDataSource(&src);
    dbf.Open();
    int before = calls;
    dbf.Edit();
    EXPECT_EQ(calls, before + 1) << "Edit computes the re-read record";

    dbf.FieldByName("TG").SetAsFloat(4.0);  // Apo-B formula above 3.5
    EXPECT_EQ(calls, before + 2);
    EXPECT_DOUBLE_EQ(F("VLDL"), 0.8);
    EXPECT_TRUE(dbf.FieldByName("LDL").IsNull()) << "no Apo B yet";

    link.Clear();
    dbf.FieldByName("APOB").SetAsFloat(0.95);
    dbf.FieldByName("CT").SetAsFloat(2.49);
    dbf.FieldByName("HDL").SetAsFloat(0.32);
    EXPECT_DOUBLE_EQ(F("LDL"), 0.98);
    EXPECT_DOUBLE_EQ(F("LDLHDL"), 3.06);
    EXPECT_EQ(stale, 0);
    // Controls bound to the results hear about the new values.
    EXPECT_NE(std::find(link.fields.begin(), link.fields.end(), "LDL"), link.fields.end());

    dbf.FieldByName("TG").Clear();
    for (const char* n : kResults) EXPECT_TRUE(dbf.FieldByName(n).IsNull()) << n;
    dbf.Cancel();
    EXPECT_DOUBLE_EQ(F("VLDL"), 0.24) << "the stored record again";
}

TEST_F(DbfCalc, SavingAChangedLabValue) {
    dbf.Open();
    dbf.Next();
    ASSERT_EQ(dbf.FieldByName("NOM").AsString(), "DUPONT");
    std::string mdxBefore = ReadFileBytes(dir.File("lipidia.mdx"));
    ASSERT_FALSE(mdxBefore.empty()) << "NOMINDEX was created at open";

    // Modifier; three clicks on the spin field; Valider.
    struct TSpinField : TDataLink {
        double shown = 0;
        bool changed = false;
        void UpdateData() override {
            if (changed) DataSet()->FieldByName("CT").SetAsFloat(shown);
            changed = false;
        }
    } spin;
    TDataSource src(&dbf);
    spin.SetDataSource(&src);
    dbf.Edit();
    spin.shown = dbf.FieldByName("CT").AsFloat();
    for (int i = 0; i < 3; ++i) spin.shown = std::round((spin.shown + 0.01) * 100) / 100;
    spin.changed = true;
    dbf.Post();

    EXPECT_EQ(dbf.State(), dsBrowse);
    EXPECT_DOUBLE_EQ(F("CT"), 2.52);
    lipidia::TLipidResults want = lipidia::ComputeLipids({2.52, 0.32, 3.39, 0.92, 0.95});
    EXPECT_DOUBLE_EQ(F("CTHDL"), *want.CTHDL) << "recomputed from the re-read record";
    EXPECT_DOUBLE_EQ(F("LDL"), 1.52);

    // The record's bytes in the file: numeric text of width 6 and 2 decimals.
    TDbfFile probe;
    probe.SetFileName(dir.File("lipidia.dbf"));
    probe.SetMode(pmReadOnly);
    probe.SetIndexSupport(dbf::DefaultIndexSupport());
    probe.OpenTable();
    std::vector<uint8_t> rec(static_cast<size_t>(probe.RecordSize()));
    probe.ReadRecord(2, rec.data());
    const TDbfFieldDef* ct = probe.FindField("CT");
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data()) + ct->Offset(), 6), "  2.52");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data()) + 1, 6), "DUPONT");
    probe.CloseTable();

    // NOM did not change: the index pages were not touched.
    std::string mdxAfter = ReadFileBytes(dir.File("lipidia.mdx"));
    ASSERT_EQ(mdxAfter.size(), mdxBefore.size());
    EXPECT_TRUE(mdxAfter.compare(2048, std::string::npos, mdxBefore, 2048, std::string::npos) == 0);
    EXPECT_TRUE(dbf.Locate("NOM", TVariant("DUPONT"), {}));
    EXPECT_DOUBLE_EQ(F("CT"), 2.52);
}

TEST_F(DbfCalc, CalculatedFieldsTakeTheirPlacesInTheCalculatedArea) {
    dbf.Open();
    EXPECT_EQ(dbf.CalcFieldsSize(), 7 * 9);
    EXPECT_EQ(dbf.FieldByName("VLDL").FieldNo(), -1);
    EXPECT_EQ(dbf.FieldByName("VLDL").Offset(), 0);
    EXPECT_EQ(dbf.FieldByName("LDL").Offset(), 9);
    EXPECT_EQ(dbf.FieldByName("APOBAPOA1").Offset(), 54);
    EXPECT_EQ(dbf.FieldByName("CT").FieldNo(), 5);
}

}  // namespace

namespace {

// A lookup field of the examinations takes the first name from a second
// table of patients, before the OnCalcFields handler runs, and follows its
// key while a record is edited.
TEST(DbfLookup, LookupFieldsFollowTheirKeys) {
    TTempDir patientsDir, examsDir;
    MakeRegister(patientsDir.File("lipidia.dbf"), {{"DUPONT", "Jean"}, {"MARTIN", "Anne"}});
    MakeRegister(examsDir.File("lipidia.dbf"), {{"MARTIN"}, {"DUPONT"}, {"BERNARD"}});
    TDbf patients;
    SetupRegister(patients, patientsDir, false);
    patients.Open();
    TDbf exams;
    SetupRegister(exams, examsDir, false);
    exams.AddField<TStringField>("NOM", 100);
    auto& patient = exams.AddField<TStringField>("PATIENT", 150, fkLookup);
    patient.SetLookupDataSet(&patients);
    patient.SetKeyFields("NOM");
    patient.SetLookupKeyFields("NOM");
    patient.SetLookupResultField("PRENOM");
    std::vector<std::string> seenByHandler;
    exams.OnCalcFields = [&](TDataSet& ds) { seenByHandler.push_back(ds.FieldByName("PATIENT").AsString()); };
    exams.Open();
    ASSERT_FALSE(seenByHandler.empty());
    EXPECT_EQ(seenByHandler.front(), "Anne");

    struct Want {
        const char* nom;
        const char* patient;  // nullptr: no such patient
    };
    const Want want[] = {{"MARTIN", "Anne"}, {"DUPONT", "Jean"}, {"BERNARD", nullptr}};
    for (const Want& w : want) {
        ASSERT_FALSE(exams.Eof()) << w.nom;
        EXPECT_EQ(exams.FieldByName("NOM").AsString(), w.nom);
        EXPECT_EQ(patient.IsNull(), w.patient == nullptr) << w.nom;
        if (w.patient) {
            EXPECT_EQ(patient.AsString(), w.patient) << w.nom;
        }
        exams.Next();
    }
    EXPECT_EQ(patients.RecNo(), 1) << "the lookup table does not move";

    exams.First();
    exams.Edit();
    exams.FieldByName("NOM").SetAsString("DUPONT");
    EXPECT_EQ(patient.AsString(), "Jean");
    exams.FieldByName("NOM").SetAsString("NOBODY");
    EXPECT_TRUE(patient.IsNull());
    exams.Cancel();
    EXPECT_EQ(patient.AsString(), "Anne");
}

// Two tables looking each other up: computing one's lookup field never
// comes back to compute it again without end.
TEST(DbfLookup, LookupsLeadingBackEnd) {
    TTempDir aDir, bDir;
    MakeRegister(aDir.File("lipidia.dbf"), {{"DUPONT", "Jean"}});
    MakeRegister(bDir.File("lipidia.dbf"), {{"DUPONT", "Marc"}});
    TDbf a, b;
    SetupRegister(a, aDir, false);
    SetupRegister(b, bDir, false);
    for (auto [self, other] : {std::pair<TDbf*, TDbf*>{&a, &b}, std::pair<TDbf*, TDbf*>{&b, &a}}) {
        self->AddField<TStringField>("NOM", 100);
        self->AddField<TStringField>("PRENOM", 150);
        auto& f = self->AddField<TStringField>("AUTRE", 150, fkLookup);
        f.SetLookupDataSet(other);
        f.SetKeyFields("NOM");
        f.SetLookupKeyFields("NOM");
        f.SetLookupResultField("PRENOM");
    }
    a.Open();
    b.Open();
    EXPECT_EQ(b.FieldByName("AUTRE").AsString(), "Jean");
    a.First();
    EXPECT_EQ(a.FieldByName("AUTRE").AsString(), "Marc");
}

}  // namespace
