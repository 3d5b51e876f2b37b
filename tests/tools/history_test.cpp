// A patient's examinations (the history window's selection) and dbftool
// history: which records belong to the patient, in which order, with which
// computed values, read through the name tag's range by a read-only open.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "app/history/examinations.h"
#include "app/history/goals.h"
#include "app/lipid_calc.h"
#include "engine/dataset/dbf.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "tests/tools/tool_test_util.h"

namespace {

using lipidia::TExamination;
using lipidia::THistoryRegister;
using lipidia::TPatient;
using tooltest::RunResult;
namespace fs = std::filesystem;

std::string Ansi(const std::string& utf8) { return platform::Utf8ToCodePage(platform::GetACP(), utf8); }
std::string Utf8(const std::string& ansi) { return platform::CodePageToUtf8(platform::GetACP(), ansi); }

class HistoryTest : public tooltest::TempDirTest {
protected:
    // A register of the program's shape with the NOMINDEX tag; the
    // language driver 0x37 (code page 850, French collation) or another.
    std::string MakeRegister(const std::vector<std::vector<std::string>>& records, const char* langid = "0x37") {
        const std::string t = Path("lipidia.dbf");
        RunResult r = Tool("create", t, "--level", "4", "--langid", langid, "NOM:C:100", "PRENOM:C:150",
                           "NAISSANCE:C:10", "EXAMEN:C:10", "CT:N:6:2", "HDL:N:6:2", "TG:N:6:2", "APOA1:N:6:2",
                           "APOB:N:6:2", "LPA:N:6:2", "PHOSLDL:N:6:2", "AGL:N:6:2", "REMARQUE:C:245", "SEXE:C:50",
                           "MEMOLDL:M");
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        r = Tool("index", t, "NOMINDEX", "NOM");
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        for (const auto& rec : records) Append(t, rec);
        return t;
    }
    void Append(const std::string& t, const std::vector<std::string>& rec) {
        std::string cmd = tooltest::Quote(LIPIDIA_DBFTOOL) + " append " + tooltest::Quote(t);
        for (const std::string& a : rec) cmd += " " + tooltest::Quote(a);
        RunResult r = Sh(cmd);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
    }
    // "RECNO PRENOM EXAMEN" of each examination, in the order read.
    static std::vector<std::string> Rows(const std::vector<TExamination>& exams) {
        std::vector<std::string> out;
        for (const TExamination& e : exams)
            out.push_back(std::to_string(e.RecNo) + " " + Utf8(e.Prenom) + " " + Utf8(e.Examen));
        return out;
    }
    static TPatient Patient(const std::string& nom, const std::string& prenom, const std::string& naissance) {
        return TPatient{Ansi(nom), Ansi(prenom), Ansi(naissance)};
    }
};

// Homonyms with another first name or birth date are not the patient; the
// name and first name match whatever their case, not their accents; a
// deleted record is no examination; trailing blanks do not count.
TEST_F(HistoryTest, SelectsThePatientOnly) {
    const std::string t = MakeRegister({
        {"NOM=DUPONT", "PRENOM=Jean", "NAISSANCE=12/03/1955", "EXAMEN=01/01/2018", "CT=2.1"},  // 1
        {"NOM=DUPONT", "PRENOM=Paul", "NAISSANCE=12/03/1955", "EXAMEN=02/01/2018"},            // 2 other first name
        {"NOM=DUPONT", "PRENOM=Jean", "NAISSANCE=12/03/1956", "EXAMEN=03/01/2018"},            // 3 other birth date
        {"NOM=Dupont", "PRENOM=JEAN", "NAISSANCE=12/03/1955", "EXAMEN=04/01/2018"},            // 4 case
        {"NOM=DUPONT", "PRENOM=Jean", "NAISSANCE=12/03/1955", "EXAMEN=05/01/2018"},            // 5 deleted below
        {"NOM=DUPONTEL", "PRENOM=Jean", "NAISSANCE=12/03/1955", "EXAMEN=06/01/2018"},          // 6 longer name
        {"NOM=BÉRANGER", "PRENOM=Chloé", "NAISSANCE=30/01/1971", "EXAMEN=07/01/2018"},         // 7
        {"NOM=BERANGER", "PRENOM=Chloé", "NAISSANCE=30/01/1971", "EXAMEN=08/01/2018"},         // 8 no accent
        {"NOM=béranger", "PRENOM=CHLOÉ", "NAISSANCE=30/01/1971", "EXAMEN=09/01/2018"},         // 9 case of É
        {"NOM=BÉRANGER", "PRENOM=Chloe", "NAISSANCE=30/01/1971", "EXAMEN=10/01/2018"},         // 10 no accent
        {"NOM=DUPONT", "PRENOM=Jean ", "NAISSANCE=12/03/1955 ", "EXAMEN=11/01/2018"},          // 11 blanks
        {"NOM=BERANGES", "PRENOM=Chloé", "NAISSANCE=30/01/1971", "EXAMEN=12/01/2018"},         // 12 other name
        {"NOM=BÉRANGER", "PRENOM=Chloë", "NAISSANCE=30/01/1971", "EXAMEN=13/01/2018"},         // 13 other accent
    });
    ASSERT_EQ(Tool("delete", t, "5").ExitCode, 0);
    THistoryRegister reg(t);
    EXPECT_EQ(Rows(reg.Read(Patient("DUPONT", "Jean", "12/03/1955"))),
              (std::vector<std::string>{"1 Jean 01/01/2018", "4 JEAN 04/01/2018", "11 Jean 11/01/2018"}));
    EXPECT_EQ(Rows(reg.Read(Patient("dupont", "jean", "12/03/1955"))),
              (std::vector<std::string>{"1 Jean 01/01/2018", "4 JEAN 04/01/2018", "11 Jean 11/01/2018"}));
    // Accents and case do not part a patient: one name as the lab and the
    // keyboard spell it.
    const std::vector<std::string> chloe{"7 Chloé 07/01/2018", "8 Chloé 08/01/2018", "9 CHLOÉ 09/01/2018",
                                         "10 Chloe 10/01/2018", "13 Chloë 13/01/2018"};
    EXPECT_EQ(Rows(reg.Read(Patient("BÉRANGER", "Chloé", "30/01/1971"))), chloe);
    EXPECT_EQ(Rows(reg.Read(Patient("BERANGER", "CHLOE", "30/01/1971"))), chloe);
    EXPECT_EQ(Rows(reg.Read(Patient("  bèranger ", "chloé", "30/01/1971"))), chloe);
    // Left out, a first name or birth date matches every one.
    EXPECT_EQ(Rows(reg.Read(TPatient{Ansi("DUPONT"), std::nullopt, std::nullopt})).size(), 5u);
    EXPECT_EQ(Rows(reg.Read(TPatient{Ansi("DUPONT"), Ansi("Jean"), std::nullopt})).size(), 4u);
    EXPECT_TRUE(reg.Read(Patient("", "Jean", "12/03/1955")).empty());
    EXPECT_TRUE(reg.Read(Patient("DUPON", "Jean", "12/03/1955")).empty());
}

// The range of the name tag, not a scan: only the name's keys are read,
// in the byte order of a table without a locale as in a locale's order.
TEST_F(HistoryTest, ReadsTheNameRangeOnly) {
    for (const char* langid : {"0x37", "0x00"}) {
        SCOPED_TRACE(langid);
        std::vector<std::vector<std::string>> records;
        for (const char* nom : {"DURAND", "DUPONT", "Dupont", "DuPoNt", "dupont", "DUPOND", "DUPONTS", "DUP", "ÉMILE",
                                "dupont", "ZOLA", "ABEL", "DÜPONT"})
            records.push_back({std::string("NOM=") + nom, "PRENOM=Jean", "EXAMEN=01/01/2020"});
        std::system(("rm -f " + tooltest::Quote(Path("lipidia.dbf")) + " " + tooltest::Quote(Path("lipidia.mdx")) +
                     " " + tooltest::Quote(Path("lipidia.dbt")))
                        .c_str());
        const std::string t = MakeRegister(records, langid);
        THistoryRegister reg(t);
        const auto exams = reg.Read(TPatient{Ansi("dUpOnT"), std::nullopt, std::nullopt});
        std::vector<int> recNos;
        for (const TExamination& e : exams) recNos.push_back(e.RecNo);
        EXPECT_EQ(recNos, (std::vector<int>{2, 3, 4, 5, 10, 13}));
        // A locale's order keeps the spellings of one name together; byte
        // order lets others lie between them (DURAND between DUPONT and
        // Dupont), which the comparison sets aside.
        if (std::string(langid) == "0x37") {
            EXPECT_EQ(reg.LastRangeCount(), 6);
        } else {
            EXPECT_LT(reg.LastRangeCount(), 13);
        }
    }
}

// Ordered by examination date read as a date; dates that do not read as
// one go last, marked by an empty date, in record order.
TEST_F(HistoryTest, OrdersByDateWithUnreadableDatesLast) {
    const std::string t = MakeRegister({
        {"NOM=MOREAU", "EXAMEN=15/06/2021"},  // 1
        {"NOM=MOREAU", "EXAMEN=31/02/2020"},  // 2 no such day
        {"NOM=MOREAU", "EXAMEN=02/01/2019"},  // 3
        {"NOM=MOREAU", "EXAMEN=  /  /    "},  // 4 the mask's blanks
        {"NOM=MOREAU", "EXAMEN=01/12/2020"},  // 5 later in the year, earlier than 1
        {"NOM=MOREAU"},                       // 6 no date
        {"NOM=MOREAU", "EXAMEN= 3/ 4/2019"},  // 7 blanks in the mask
        {"NOM=MOREAU", "EXAMEN=02/01/2019"},  // 8 same day as 3
    });
    THistoryRegister reg(t);
    const auto exams = reg.Read(TPatient{Ansi("MOREAU"), std::nullopt, std::nullopt});
    std::vector<int> recNos;
    std::vector<bool> dated;
    for (const TExamination& e : exams) {
        recNos.push_back(e.RecNo);
        dated.push_back(e.Date.has_value());
    }
    EXPECT_EQ(recNos, (std::vector<int>{3, 8, 7, 5, 1, 2, 4, 6}));
    EXPECT_EQ(dated, (std::vector<bool>{true, true, true, true, true, false, false, false}));
    const RunResult r = Tool("history", t, "moreau");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const auto csv = tooltest::ParseCsv(r.Out);
    ASSERT_EQ(csv.size(), 9u);
    std::vector<std::string> dates;
    for (size_t i = 1; i < csv.size(); ++i) dates.push_back(csv[i][0] + ":" + csv[i][1]);
    EXPECT_EQ(dates, (std::vector<std::string>{"3:2019-01-02", "8:2019-01-02", "7:2019-04-03", "5:2020-12-01",
                                               "1:2021-06-15", "2:", "4:", "6:"}));
}

TEST(RegisterDate, ReadsTheMaskedForms) {
    using lipidia::ParseRegisterDate;
    struct Case {
        const char* text;
        lipidia::TDateOrder order;
        int y, m, d;  // 0: no date
    } cases[] = {
        {"03/10/2012", lipidia::doDayMonthYear, 2012, 10, 3},
        {"10/03/2012", lipidia::doMonthDayYear, 2012, 10, 3},
        {"2012-10-03", lipidia::doYearMonthDay, 2012, 10, 3},
        {"03.10.2012", lipidia::doDayMonthYear, 2012, 10, 3},
        {" 3/ 1/2012", lipidia::doDayMonthYear, 2012, 1, 3},
        {"29/02/2020", lipidia::doDayMonthYear, 2020, 2, 29},
        {"29/02/2019", lipidia::doDayMonthYear, 0, 0, 0},
        {"29/02/1900", lipidia::doDayMonthYear, 0, 0, 0},
        {"29/02/2000", lipidia::doDayMonthYear, 2000, 2, 29},
        {"31/04/2012", lipidia::doDayMonthYear, 0, 0, 0},
        {"00/10/2012", lipidia::doDayMonthYear, 0, 0, 0},
        {"03/13/2012", lipidia::doDayMonthYear, 0, 0, 0},
        {"03/10/12", lipidia::doDayMonthYear, 0, 0, 0},
        {"03/10/20123", lipidia::doDayMonthYear, 0, 0, 0},
        {"003/10/2012", lipidia::doDayMonthYear, 0, 0, 0},
        {"03//2012", lipidia::doDayMonthYear, 0, 0, 0},
        {"03/10", lipidia::doDayMonthYear, 0, 0, 0},
        {"03/10/2012/1", lipidia::doDayMonthYear, 0, 0, 0},
        {"  /  /    ", lipidia::doDayMonthYear, 0, 0, 0},
        {"", lipidia::doDayMonthYear, 0, 0, 0},
        {"hier", lipidia::doDayMonthYear, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = ParseRegisterDate(c.text, c.order);
        ASSERT_EQ(d.has_value(), c.y != 0);
        if (d) {
            EXPECT_EQ(*d, (lipidia::TCalendarDate{c.y, c.m, c.d}));
        }
    }
}

// An empty birth date (blanks, the mask's separators) matches only an
// empty one; dates compare as dates.
TEST(RegisterDate, BirthDates) {
    using lipidia::SameBirthDate;
    EXPECT_TRUE(SameBirthDate("", "  /  /    "));
    EXPECT_FALSE(SameBirthDate("", "12/03/1955"));
    EXPECT_FALSE(SameBirthDate("12/03/1955", "  /  /    "));
    EXPECT_TRUE(SameBirthDate("12/03/1955", "12/03/1955  "));
    EXPECT_TRUE(SameBirthDate("12/03/1955", " 12/3/1955"));
    EXPECT_FALSE(SameBirthDate("12/03/1955", "13/03/1955"));
    EXPECT_TRUE(SameBirthDate("vers 1955", "vers 1955"));
    EXPECT_FALSE(SameBirthDate("vers 1955", "12/03/1955"));
}

// Every computed value is the lipid calculations' result (a null field
// reads 0); dbftool writes the same values as the library reads.
TEST_F(HistoryTest, ComputedValuesAreTheCalculations) {
    const std::vector<std::vector<std::string>> records = {
        {"NOM=LEROY", "EXAMEN=01/01/2020", "CT=2.49", "HDL=0.32", "TG=3.39", "APOA1=0.92", "APOB=0.95"},
        {"NOM=LEROY", "EXAMEN=01/01/2021", "CT=2.49", "HDL=0.32", "TG=4.00", "APOA1=0.92", "APOB=0.95"},
        {"NOM=LEROY", "EXAMEN=01/01/2022", "CT=1.00", "HDL=0.90", "TG=2.00"},  // negative LDL
        {"NOM=LEROY", "EXAMEN=01/01/2023", "CT=2.00", "HDL=0.50"},             // no TG: nothing computed
        {"NOM=LEROY", "EXAMEN=01/01/2024", "CT=2.00", "HDL=0.50", "TG=4.10"},  // no APOB above 3.5
    };
    const std::string t = MakeRegister(records);
    THistoryRegister reg(t);
    const auto exams = reg.Read(TPatient{Ansi("LEROY"), std::nullopt, std::nullopt});
    ASSERT_EQ(exams.size(), 5u);
    const lipidia::TLipidInputs inputs[] = {
        {2.49, 0.32, 3.39, 0.92, 0.95}, {2.49, 0.32, 4.00, 0.92, 0.95}, {1.00, 0.90, 2.00, 0, 0},
        {2.00, 0.50, 0, 0, 0},          {2.00, 0.50, 4.10, 0, 0},
    };
    for (size_t i = 0; i < exams.size(); ++i) {
        const lipidia::TLipidResults want = lipidia::ComputeLipids(inputs[i]);
        const lipidia::TLipidResults& got = exams[i].Computed;
        EXPECT_EQ(got.VLDL, want.VLDL) << i;
        EXPECT_EQ(got.LDL, want.LDL) << i;
        EXPECT_EQ(got.CTHDL, want.CTHDL) << i;
        EXPECT_EQ(got.LDLHDL, want.LDLHDL) << i;
        EXPECT_EQ(got.CTTG, want.CTTG) << i;
        EXPECT_EQ(got.TGCT, want.TGCT) << i;
        EXPECT_EQ(got.APOBAPOA1, want.APOBAPOA1) << i;
    }
    EXPECT_EQ(exams[0].Computed.LDL, 1.49);
    EXPECT_EQ(exams[1].Computed.LDL, 0.98);
    EXPECT_EQ(exams[2].Computed.LDL, -0.3);
    EXPECT_FALSE(exams[3].Computed.VLDL.has_value());
    EXPECT_FALSE(exams[3].TG.has_value());  // an empty value stays empty

    const RunResult r = Tool("history", t, "LEROY");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.substr(0, r.Out.find("\r\n")),
              "_RECNO,_DATE,NOM,PRENOM,NAISSANCE,SEXE,EXAMEN,CT,HDL,TG,APOA1,APOB,LPA,PHOSLDL,AGL,VLDL,LDL,CTHDL,"
              "LDLHDL,CTTG,TGCT,APOBAPOA1,_OBJECTIF");
    const auto csv = tooltest::ParseCsv(r.Out);
    ASSERT_EQ(csv.size(), 6u);
    EXPECT_EQ(csv[1], (std::vector<std::string>{"1", "2020-01-01", "LEROY", "", "", "", "01/01/2020", "2.49", "0.32",
                                                "3.39", "0.92", "0.95", "", "", "", "0.68", "1.49", "7.78", "4.66",
                                                "0.73", "1.36", "1.03", ""}));
    EXPECT_EQ(csv[3][16], "-0.3");
    EXPECT_EQ(csv[4][9], "");   // TG
    EXPECT_EQ(csv[4][15], "");  // VLDL
    EXPECT_EQ(csv[5][16], "");  // LDL without APOB
    EXPECT_EQ(csv[5][15], "0.82");
}

// The register is read shared and read-only: another program's record,
// appended while it is open, shows at the next read, and the reader keeps
// no lock that would stop that program's writes.
TEST_F(HistoryTest, SeesOtherProgramsChanges) {
    const std::string t = MakeRegister({{"NOM=PETIT", "PRENOM=Léa", "EXAMEN=01/01/2020", "CT=2"}});
    THistoryRegister reg(t);
    EXPECT_TRUE(reg.DataSet().ReadOnly());
    EXPECT_EQ(reg.Read(TPatient{Ansi("PETIT"), std::nullopt, std::nullopt}).size(), 1u);
    Append(t, {"NOM=PETIT", "PRENOM=Léa", "EXAMEN=01/01/2019", "CT=3"});
    ASSERT_EQ(Tool("set", t, "1", "CT=2.5").ExitCode, 0);
    const auto exams = reg.Read(TPatient{Ansi("PETIT"), std::nullopt, std::nullopt});
    ASSERT_EQ(exams.size(), 2u);
    EXPECT_EQ(exams[0].RecNo, 2);
    EXPECT_EQ(exams[1].CT, 2.5);
    EXPECT_EQ(Tool("verify", t).ExitCode, 0);
}

// The patient as a user types it at the command line: a relative TABLE
// from the current folder, a birth date in any spelling the lab import
// reads, blanks around the name; the patient's LDL goal in every row; no
// examination found is an error.
TEST_F(HistoryTest, ToolFindsThePatientAsTyped) {
    const std::string t = MakeRegister({
        {"NOM=DURAND", "PRENOM=Marie", "NAISSANCE=05/01/1960", "EXAMEN=01/02/2020", "CT=2.1"},
        {"NOM=DURAND", "PRENOM=Marie", "NAISSANCE=06/01/1960", "EXAMEN=01/03/2020", "CT=2.2"},
    });
    lipidia::TLdlGoals(fs::path(t).parent_path().string()).Set(Patient("DURAND", "Marie", "05/01/1960"), 1.3);
    const std::string tool = tooltest::Quote(LIPIDIA_DBFTOOL);
    for (const char* birth : {"05/01/1960", "5/1/60", "1960-01-05", "05011960", "05 01 1960", "5.1.1960"}) {
        SCOPED_TRACE(birth);
        const RunResult r = Sh("cd " + tooltest::Quote(fs::path(t).parent_path().string()) + " && " + tool +
                               " history lipidia.dbf ' durand ' Marie " + tooltest::Quote(birth));
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        const auto csv = tooltest::ParseCsv(r.Out);
        ASSERT_EQ(csv.size(), 2u);
        EXPECT_EQ(csv[1][0], "1");
        EXPECT_EQ(csv[1].back(), "1.3");
    }
    const RunResult none = Tool("history", t, "DURAND", "Marie", "07/01/1960");
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_EQ(none.Out, "");
    EXPECT_NE(none.Err.find("no examination of \"DURAND Marie 07/01/1960\""), std::string::npos) << none.Err;
}

// Each patient's goal in the goals table beside the register, made on the
// first goal chosen; another workstation's open sees it at once, one record
// per patient however it is spelt, and a change waits for the table's
// search-then-append lock (bounded: refused after the limit).
TEST_F(HistoryTest, GoalsPerPatientSharedByWorkstations) {
    const std::string folder = dir_;
    const std::string table = Path(lipidia::kGoalsTable);
    lipidia::TLdlGoals first(folder), second(folder);
    const TPatient marie = Patient("DURAND", "Marie", "05/01/1960");
    EXPECT_EQ(first.Get(marie), std::nullopt);
    first.Set(marie, std::nullopt);
    EXPECT_FALSE(fs::exists(table));  // nothing chosen, nothing made

    first.Set(marie, 1.3);
    ASSERT_TRUE(fs::exists(table));
    EXPECT_EQ(second.Get(Patient("durand", "MARIE", "05/01/1960")), 1.3);
    EXPECT_EQ(second.Get(Patient("DURAND", "Marie", "06/01/1960")), std::nullopt);  // another patient
    EXPECT_EQ(second.Get(Patient("DURAND", "Maria", "05/01/1960")), std::nullopt);
    second.Set(Patient("DÜRAND", "marie", "05/01/1960"), 1.0);
    EXPECT_EQ(first.Get(marie), 1.0);
    second.Set(Patient("MARTIN", "Paul", ""), 0.7);
    EXPECT_EQ(first.Get(Patient("MARTIN", "Paul", "")), 0.7);
    first.Set(marie, std::nullopt);
    EXPECT_EQ(second.Get(marie), std::nullopt);
    EXPECT_EQ(tooltest::ParseCsv(Tool("dump", table).Out).size(), 3u);  // header, MARIE's, MARTIN's
    EXPECT_EQ(Tool("verify", table).ExitCode, 0);

    // Another workstation between its search and its append.
    dbf::TDbf other;
    other.SetFilePath(folder + "/");
    other.SetTableName(lipidia::kGoalsTable);
    other.Open();
    other.LockSearchAppend();
    platform::SetLockWaitLimit(100);
    try {
        first.Set(Patient("LEROY", "Anne", ""), 1.6);
        ADD_FAILURE() << "changed under another open's search-then-append lock";
    } catch (const dbf::EDbfError& e) {
        EXPECT_EQ(e.Kind(), dbf::EDbfError::ekFileLocked) << e.what();
    }
    platform::SetLockWaitLimit(0);
    other.UnlockSearchAppend();
    first.Set(Patient("LEROY", "Anne", ""), 1.6);
    EXPECT_EQ(second.Get(Patient("LEROY", "Anne", "")), 1.6);
    other.Close();
}

TEST_F(HistoryTest, ToolErrors) {
    EXPECT_EQ(Tool("history", Path("lipidia.dbf")).ExitCode, 2);  // no name
    const RunResult missing = Tool("history", Path("absent.dbf"), "DUPONT");
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("absent.dbf"), std::string::npos) << missing.Err;
    // A register without its name tag: said so, nothing created.
    ASSERT_EQ(Tool("create", Path("bare.dbf"), "--level", "4", "NOM:C:100").ExitCode, 0);
    const RunResult bare = Tool("history", Path("bare.dbf"), "DUPONT");
    EXPECT_EQ(bare.ExitCode, 1);
    EXPECT_NE(bare.Err.find("NOMINDEX"), std::string::npos) << bare.Err;
    EXPECT_TRUE(tooltest::ReadFile(Path("bare.mdx")).empty());
}

}  // namespace
