// dbftool eval and filter on a small table file: output, settings, errors
// with their exact messages and exit codes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "expr_table_util.h"
#include "platform/codepage.h"
#include "tests/test_dir.h"

namespace {

// Runs the dbftool program as a separate process and compares its standard output, error text and
// exit code with exact expectations. The fixture writes a fresh five-record table for each test,
// and Run turns an argument list into a shell command, collects what the process leaves behind and
// returns it as one TRun. Most cases sit in tables of arguments and expected text, so a new case
// is usually one more row. The accent test builds two further tables of its own, equal in content
// but stored in different code pages.
struct TRun {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, the same as a file with nothing in it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps an argument in single quotes so the shell leaves "*", ">" and blanks alone. A quote inside
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// NOM C20, CT N8.2, TG N8.2, EXAMEN D; names given in UTF-8 are stored in
// the code page of languageId (0x57 is 1252, 0x37 is 850).
void CreateRegister(const std::string& path, uint8_t languageId) {
    // EXAMEN gets no value in any row; the eval test reads it back through DTOS as 18991230, the
    // zero date.
    const exprtest::TFieldShape shapes[] = {{"NOM", 'C', 20, 0}, {"CT", 'N', 8, 2}, {"TG", 'N', 8, 2}, {"EXAMEN", 'D', 8, 0}};
    dbf::TDbfFile table;
    dbf::CreateNewTable(table, path, shapes, {.LanguageId = languageId, .UseFloatFields = true});
    // The rows differ by one property each: DUPONT and dupont only in case, "DUP*" holds a literal
    // star, and DUPRE is deleted yet would match 'DUP*' and CT >= 3.
    const struct {
        const char* nom;
        double ct, tg;
        bool deleted;
    } rows[] = {{"DUPONT", 2.5, 1.2, false}, {"dupont", 3, 2, false}, {"\xC3\x89lise", 3, 3.6, false},
                {"DUP*", 1, 0, false},     {"DUPRE", 9, 1, true}};
    for (const auto& r : rows) {
        exprtest::TRecord rec(table);
        rec.Text("NOM", platform::Utf8ToCodePage(table.CodePage(), r.nom)).Float("CT", r.ct).Float("TG", r.tg);
        // The first byte of a DBF record is its deletion flag. The record is still inserted and
        // keeps number 5, so eval lists it and the table counts 5 records.
        if (r.deleted) rec.Data()[0] = '*';
        table.InsertRecord(rec.Data());
    }
    table.CloseTable();
}

class ExprDbftool : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing_dir::MakeFolder("expr_dbftool");
        // With an empty dir the path would become /reg.dbf, at the root of the file system, so the
        // set-up stops here.
        ASSERT_FALSE(dir.empty());
        path = dir + "/reg.dbf";
        CreateRegister(path, 0x57);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    TRun Run(const std::vector<std::string>& args) {
        // The assignment before the command holds for this one process, so its code page and
        // collation do not depend on the locale of whoever runs the tests.
        std::string cmd = std::string("LC_ALL=fr_FR.UTF-8 ") + LIPIDIA_DBFTOOL;
        for (const auto& a : args) cmd += " " + Quote(a);
        std::string errPath = dir + "/stderr.txt";
        // popen gives a pipe for standard output only. Sending stderr to a file keeps the two
        // texts apart without having to drain two pipes at once.
        cmd += " 2>" + errPath;
        TRun r;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        // pclose waits for the process to end, so stderr.txt is complete when it is read below.
        int status = pclose(p);
        // An end by signal has no exit code; -1 lies outside 0 to 255 and so matches no expected
        // status.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadFile(errPath);
        return r;
    }

    std::string dir, path;
};

TEST_F(ExprDbftool, EvalPrintsKindLengthAndEveryRecord) {
    TRun r = Run({"eval", path, "NOM"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "kind: string\nlength: 20\n"
              "1: DUPONT              \n2: dupont              \n3: \xC3\x89lise               \n"
              "4: DUP*                \n5: DUPRE               \n");
    r = Run({"eval", path, "CT > 2 AND TG <= 3.5"});
    EXPECT_EQ(r.out, "kind: boolean\nlength: 1\n1: T\n2: T\n3: F\n4: F\n5: T\n");
    // The last argument limits eval to one record. The length is 5 from SUBSTR plus 8 from DTOS,
    // counted in characters: the accented capital takes two bytes in the UTF-8 output but counts
    // once.
    r = Run({"eval", path, "UPPER(SUBSTR(NOM, 1, 5)) + DTOS(EXAMEN)", "3"});
    EXPECT_EQ(r.out, "kind: string\nlength: 13\n3: \xC3\x89LISE18991230\n");
    r = Run({"eval", path, "CT * 2 + 0.5", "2"});  // (CT * 2) + 0.5
    EXPECT_EQ(r.out, "kind: float\nlength: 8\n2: 6.5\n");
    // Index-key settings: case ignored, exact "=" (no patterns).
    r = Run({"eval", path, "SUBSTR(NOM, 1, 6) = 'dupont'", "1"});
    EXPECT_EQ(r.out, "kind: boolean\nlength: 1\n1: T\n");
    r = Run({"eval", path, "SUBSTR(NOM, 1, 4) = 'DUP*'", "1"});
    EXPECT_EQ(r.out, "kind: boolean\nlength: 1\n1: F\n");
}

// A record that fails after others: what was computed is printed, then
// the error.
TEST_F(ExprDbftool, EvalPrintsWhatItComputedBeforeAFailure) {
    // CT is 2.5 in record 1, giving 10 / -0.5 = -20, and 3 in record 2, where the divisor is 0.
    // Records 3 to 5 are not reached.
    TRun r = Run({"eval", path, "10 / (CT - 3)"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "kind: float\nlength: 8\n1: -20\n");
    EXPECT_EQ(r.err, "Floating point division by zero\n");
}

// By default a trailing "*" is a pattern and case counts. With --no-partial only record 4 is left,
// whose name is literally "DUP*"; it matches although the field is padded to 20, so the padding
// does not count in this comparison. Options may stand before or after the expression.
TEST_F(ExprDbftool, FilterSettings) {
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"NOM = 'DUP*'"}, "1\n4\n"},  // deleted record 5 is not shown
        {{"NOM = 'DUP*'", "--ignore-case"}, "1\n2\n4\n"},
        {{"NOM = 'DUP*'", "--no-partial"}, "4\n"},
        {{"--no-partial", "NOM = 'dup*'", "--ignore-case"}, "4\n"},
        {{"NOM = '\xC3\xA9lise'", "--ignore-case"}, "3\n"},
        {{"NOM = '\xC3\xA9lise'"}, ""},
        {{"CT >= 3"}, "2\n3\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"filter", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TRun r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

// Typed text and the table's text meet in the program's code page (1252
// under fr_FR): an OEM table (850) cases, compares and cuts accented text
// as a 1252 table does, and filter agrees with eval.
TEST_F(ExprDbftool, AccentedTextIsTheSameOnEveryCodePage) {
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"eval", "UPPER('\xC3\xA9t\xC3\xA9')", "1"}, "kind: string\nlength: 3\n1: \xC3\x89T\xC3\x89\n"},
        {{"eval", "LOWER(NOM)", "3"}, "kind: string\nlength: 20\n3: \xC3\xA9lise               \n"},
        {{"eval", "UPPER(SUBSTR(NOM, 2, 4)) + '\xC3\x89'", "3"}, "kind: string\nlength: 5\n3: LISE\xC3\x89\n"},
        {{"eval", "SUBSTR(NOM, 1, 2)", "3"}, "kind: string\nlength: 2\n3: \xC3\x89l\n"},
        {{"eval", "SUBSTR(NOM, 1, 5) = '\xC3\xA9LISE'"}, "kind: boolean\nlength: 1\n1: F\n2: F\n3: T\n4: F\n5: F\n"},
        {{"eval", "NOM < 'F'", "3"}, "kind: boolean\nlength: 1\n3: T\n"},
        // Fields keep their width: DUPRE and its blanks sort after 'DUPRE'.
        {{"eval", "NOM > 'DUPRE' AND NOM < '\xC3\xA9M'"}, "kind: boolean\nlength: 1\n1: F\n2: F\n3: T\n4: F\n5: T\n"},
        {{"filter", "UPPER(NOM) = '\xC3\x89LISE'"}, "3\n"},
        {{"filter", "LOWER(NOM) = '\xC3\xA9li*'"}, "3\n"},
        {{"filter", "NOM > 'DUPRE' AND NOM < '\xC3\xA9M'", "--ignore-case"}, "3\n"},
    };
    for (uint8_t languageId : {uint8_t{0x57}, uint8_t{0x37}}) {
        const std::string table = dir + "/page" + std::to_string(languageId) + ".dbf";
        CreateRegister(table, languageId);
        for (const auto& c : cases) {
            std::vector<std::string> args = {c.args[0], table};
            // args[0] is the command and the table must follow it, so the expression and any
            // options are appended after the path.
            args.insert(args.end(), c.args.begin() + 1, c.args.end());
            TRun r = Run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            // The cast prints the id as a number; a uint8_t would be streamed as a character.
            EXPECT_EQ(r.out, c.out) << "language " << int(languageId) << ": " << c.args[1];
        }
    }
}

// Status 1 stands for an expression or record that fails, status 2 for a wrong command line, which
// also prints the usage. Six NOM fields of 20 make the 120 characters that exceed the key limit of
// 100.
TEST_F(ExprDbftool, ErrorsGoToStderrWithTheirMessage) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"eval", "@", "(1"}, 1, "Unequal brackets\n"},
        {{"eval", "@", "FOO + 1"}, 1, "Index based on unknown field \"FOO\".\n"},
        {{"eval", "@", "NOM + NOM + NOM + NOM + NOM + NOM"}, 1,
         "Index result for \"NOM + NOM + NOM + NOM + NOM + NOM\" too long, >100 characters (120).\n"},
        {{"eval", "@", "1 / 0"}, 1, "Division by zero\n"},
        {{"eval", "@", "10 / (CT - CT)", "1"}, 1, "Floating point division by zero\n"},
        {{"eval", "@", "NOM", "9"}, 1, "dbftool: record 9 does not exist (the table has 5 records)\n"},
        {{"filter", "@", "NOM = 1"}, 1, "Argument type mismatch\n"},
        {{"filter", "@", "NOM", "--wild"}, 2,
         "dbftool filter: unknown option \"--wild\"\nusage: dbftool filter TABLE EXPR [--ignore-case] [--no-partial]\n"},
        {{"eval", "@"}, 2, "dbftool eval: expected TABLE EXPR [RECNO]\nusage: dbftool eval TABLE EXPR [RECNO]\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Replaces the "@" placeholder: the table's path is known only once SetUp has run.
        args[1] = path;
        TRun r = Run(args);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_EQ(r.err, c.err) << c.args[2];
    }
}

}  // namespace
