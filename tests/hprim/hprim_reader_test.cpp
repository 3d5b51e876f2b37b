// The HPRIM reader and the mapping to the register's fields: encodings and
// line endings, the message structure and its faults, dates, and each kind
// of result with the value it gives in g/l or the reason it gives none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hprim/hprim_mapping.h"
#include "hprim/hprim_reader.h"
#include "tests/hprim/hprim_corpus.h"

namespace {

using namespace hprim;
using hprimtest::Bytes;
using hprimtest::Ending;
using hprimtest::Header;
using hprimtest::Message;

// One UTF-8 text is written out in seven encodings and four line endings, 28 byte strings in all,
// and each must read back to the same fields. Encode makes the bytes, so the expected names stay
// plain UTF-8 literals whatever page the input is in.
TEST(HprimReader, EveryEncodingAndLineEndingReadsTheSameMessage) {
    struct Case {
        Bytes bytes;
        TEncoding detected;
    };
    const Case cases[] = {
        {Bytes::Utf8, TEncoding::Utf8},           {Bytes::Utf8Bom, TEncoding::Utf8Bom},
        {Bytes::Utf16LE, TEncoding::Utf16LE},     {Bytes::Utf16BE, TEncoding::Utf16BE},
        {Bytes::Windows1252, TEncoding::Windows1252}, {Bytes::Cp850, TEncoding::Cp850},
        {Bytes::MacRoman, TEncoding::MacRoman},
    };
    Header h;
    // The accented letters matter: È, é and è each have a different byte in Windows-1252, CP850
    // and Mac Roman, whereas plain ASCII names would give the same bytes in all three and could
    // not show a wrong page.
    h.Nom = "LEFÈVRE";
    h.Prenom = "Hélène";
    const std::string text = Message(h, hprimtest::Panel()) + "****FINFICHIER****\n";
    for (const Case& c : cases) {
        for (Ending e : {Ending::CRLF, Ending::LF, Ending::CR, Ending::CRCRLF}) {
            SCOPED_TRACE(std::string(EncodingName(c.detected)) + " ending " + std::to_string(static_cast<int>(e)));
            const TFileContents f = ReadHprim(hprimtest::Encode(text, c.bytes, e));
            EXPECT_EQ(f.Encoding, c.detected);
            EXPECT_EQ(f.Rejection, "");
            // ASSERT rather than EXPECT, because the next line takes element 0. A failure leaves
            // the whole test, so the remaining encodings and endings are not tried.
            ASSERT_EQ(f.Messages.size(), 1u);
            const TMessage& m = f.Messages[0];
            EXPECT_EQ(m.Fault, "");
            EXPECT_EQ(m.Nom, "LEFÈVRE");
            EXPECT_EQ(m.Prenom, "Hélène");
            EXPECT_EQ(m.SenderCode, "LABEX");
            EXPECT_EQ(m.SenderName, "LABORATOIRE EXEMPLE");
            EXPECT_EQ(m.LabFileNumber, "2611030042");
            // Both dates may be absent and are dereferenced just below, so the test has to stop
            // here if either is missing.
            ASSERT_TRUE(m.ExamDate && m.BirthDate);
            EXPECT_EQ(FormatDate(*m.ExamDate), "03/11/2026");
            EXPECT_EQ(FormatDate(*m.BirthDate), "14/07/1961");
            ASSERT_EQ(m.Results.size(), 6u);
            EXPECT_EQ(m.Results[0].Label, "CHOLESTEROL TOTAL");
            // A result line can carry its measurement twice in different units. Index 0 holds the
            // first value and unit, index 1 the second, and both stay text as written in the file.
            EXPECT_EQ(m.Results[0].Value[1], "5.97");
            EXPECT_EQ(m.Results[0].Unit[1], "mmol/l");
            EXPECT_EQ(m.Results[5].Status, "F");
            // A result given in one unit leaves the second slot as an empty string.
            EXPECT_EQ(m.Results[5].Value[1], "");
        }
    }
}

// The only letters above ASCII in the names, the report in capitals as many
// labs write it: each name reads in its own page ("Loïc" read as Mac Roman
// gave "LoÔc", "NOËL" "NOÀL", CP850's "Benoît" "BenoŒt").
TEST(HprimReader, ShortNamesInSingleBytePages) {
    struct Case {
        const char* nom;
        const char* prenom;
        Bytes bytes;
        TEncoding encoding;
    };
    const Case cases[] = {
        {"NOËL", "Loïc", Bytes::Windows1252, TEncoding::Windows1252},
        {"MARTIN", "Loïc", Bytes::Windows1252, TEncoding::Windows1252},
        {"NOËL", "Paul", Bytes::Windows1252, TEncoding::Windows1252},
        {"LEFÈVRE", "Zoé", Bytes::Windows1252, TEncoding::Windows1252},
        {"DUPONT", "Benoît", Bytes::Cp850, TEncoding::Cp850},
        {"GRÉGOIRE", "Anaïs", Bytes::Cp850, TEncoding::Cp850},
        {"MÜLLER", "Hélène", Bytes::MacRoman, TEncoding::MacRoman},
        {"FRANÇOIS", "Jérôme", Bytes::MacRoman, TEncoding::MacRoman},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nom) + " " + c.prenom);
        Header h;
        h.Nom = c.nom;
        h.Prenom = c.prenom;
        std::string text = Message(h, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"});
        // Removes the two é of the report, which would otherwise help tell the pages apart, so
        // that the names alone decide. The length is in bytes, 9 for these 7 letters in UTF-8. The
        // word has to be present: replace at npos throws std::out_of_range.
        text.replace(text.find("prélevé"), std::string("prélevé").size(), "PRELEVE");
        const TFileContents f = ReadHprim(hprimtest::Encode(text, c.bytes));
        EXPECT_EQ(f.Encoding, c.encoding);
        ASSERT_EQ(f.Messages.size(), 1u);
        EXPECT_EQ(f.Messages[0].Nom, c.nom);
        EXPECT_EQ(f.Messages[0].Prenom, c.prenom);
        EXPECT_EQ(f.Messages[0].Fault, "");
    }
    // Two pages that read the name equally well: said, not guessed.
    Header h;
    // Œ is byte 0x8C in Windows-1252, and the same byte is î in CP850. Both are letters, so the
    // bytes cannot settle which was meant. The message is still returned, with the doubt and both
    // readings in its Fault.
    h.Prenom = "Œdipe";
    std::string text = Message(h, {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F"});
    text.replace(text.find("prélevé"), std::string("prélevé").size(), "PRELEVE");
    const TFileContents f = ReadHprim(hprimtest::Encode(text, Bytes::Windows1252));
    ASSERT_EQ(f.Messages.size(), 1u);
    EXPECT_EQ(f.Messages[0].Fault,
              "nom incertain : le fichier se lit en Windows-1252 (« DURAND Œdipe ») ou en CP850 (« DURAND îdipe ») ; à "
              "vérifier, le laboratoire peut renvoyer le fichier en UTF-8");
}

TEST(HprimReader, Dates) {
    struct Case {
        const char* text;
        // Latest year a two-digit year may stand for. With 2026, "26" gives 2026, but "61" would
        // give 2061, which is past the limit, so it becomes 1961.
        int notAfter;
        const char* expected;  // "" for no date
    };
    // Eight digits without separators are read in whichever order makes a real date: 14071961 is
    // day first, while 19610714 has to be year first, since day 19 of month 61 does not exist. A
    // time after a blank is ignored, but a fourth part or a letter stuck to the year gives no
    // date. 29 February passes in 2024 and fails in 2023.
    const Case cases[] = {
        {"14/07/1961", 2026, "14/07/1961"}, {"14/07/61", 2026, "14/07/1961"}, {"03/11/26", 2026, "03/11/2026"},
        {"1961-07-14", 2026, "14/07/1961"}, {"14.07.1961", 2026, "14/07/1961"}, {"14071961", 2026, "14/07/1961"},
        {"19610714", 2026, "14/07/1961"},   {"3/1/2026", 2026, "03/01/2026"},   {" 03/11/2026 08:15", 2026, "03/11/2026"},
        {"29/02/2024", 2026, "29/02/2024"}, {"29/02/2023", 2026, ""},           {"31/04/2020", 2026, ""},
        {"2020-13-01", 2026, ""},           {"", 2026, ""},                     {"inconnue", 2026, ""},
        {"03/11/2026/12", 2026, ""},        {"0311202", 2026, ""},              {"03-11-2026x", 2026, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = ParseDate(c.text, c.notAfter);
        // A missing date is turned into "" so that one comparison serves both kinds of row.
        EXPECT_EQ(d ? FormatDate(*d) : "", c.expected);
    }
}

// Two levels of failure are kept apart. A Rejection refuses the file and leaves no messages; a
// Fault belongs to one message, which is still returned with the name that could be read, beside
// its sound neighbours.
TEST(HprimReader, MessagesMarkersAndFaults) {
    Header dupont;
    dupont.Nom = "DUPONT";
    dupont.Prenom = "Jean";
    const std::string durand = Message(Header{}, hprimtest::Panel());
    // This line stops after the unit, with no status or later fields, which is valid too.
    const std::string one = Message(dupont, {"RES|CHOLESTEROL TOTAL|CT|N|2.10|g/l"});
    struct Case {
        const char* name;
        std::string text;
        const char* rejection;
        // noms and faults run in parallel and must have the same length: the loop is bounded by
        // noms and indexes faults without a check.
        std::vector<std::string> noms;    // per message
        std::vector<std::string> faults;  // per message, a part of the fault ("" none)
    };
    // Some rows are near misses of each other. A message without its LAB block is a fault of that
    // message when another one has a block, but a file with no block at all is rejected. Three
    // stars do not make a marker, while four with odd case or spacing do. When FIN is missing
    // between two patients, the second is not read as a message, and the first carries a fault
    // naming the line where the next header starts.
    const Case cases[] = {
        {"two messages, blank lines, no FINFICHIER", durand + "\n\n" + one, "", {"DURAND", "DUPONT"}, {"", ""}},
        {"mistyped markers", Message(Header{}, {"RES|HDL|HDL|N|0.5|g/l"}, "****FIN***") +
             Message(dupont, {"RES|HDL|HDL|N|0.5|g/l"}, "**** fin ****") + "**** Fin Fichier ****\n",
         "", {"DURAND", "DUPONT"}, {"", ""}},
        {"other text between the last FIN and FINFICHIER", durand + "\nEnvoyé par le serveur du laboratoire.\n-- \nLABEX\n****FINFICHIER****\n",
         "", {"DURAND"}, {""}},
        {"FINFICHIER ends the last message", Message(Header{}, {"RES|HDL|HDL|N|0.5|g/l"}, "****FINFICHIER****"),
         "", {"DURAND"}, {""}},
        {"cut transfer", Message(Header{}, {"RES|HDL|HDL|N|0.5|g/l"}, ""), "", {"DURAND"}, {"sans ****FIN****"}},
        {"missing FIN between two patients", Message(Header{}, {"RES|HDL|HDL|N|0.5|g/l"}, "") + one, "",
         {"DURAND"}, {"ligne inattendue dans le bloc ****LAB**** (ligne 17 : « 0000123456 »), ni TEX| ni RES|"}},
        {"comment lines", Message(Header{}, {"C|Prélèvement hémolysé", "RES|HDL|HDL|N|0.5|g/l", "C|fin"}), "",
         {"DURAND"}, {""}},
        {"a report line of three stars", Message(Header{}, {"RES|HDL|HDL|N|0.5|g/l"}).insert(
                                             Message(Header{}, {}).find("****LAB****"), "*** FIN ***\n"),
         "", {"DURAND"}, {""}},
        {"one message without its block", durand + "0000000001\nMARTIN\nPaul\n\n\n\n\n\n\n03/11/2026\nLABEX\n\ntexte\n****FIN****\n",
         "", {"DURAND", "MARTIN"}, {"", "pas de bloc ****LAB****"}},
        {"line 1 blank", "\n" + Message(Header{}, {"RES|HDL|HDL|N|0.5|g/l"}).substr(11), "", {"DURAND"}, {""}},
        {"header cut by a marker", "0001\nDURAND\nMarie\n****LAB****\nRES|HDL|HDL|N|0.5|g/l\n****FIN****\n", "",
         {"DURAND"}, {"en-tête incomplet"}},
        {"segment format", "H|\\^&|||LABEX|||||||P|H2.1R|20261103\nP|1|||DURAND^Marie\nL|1\n",
         "format HPRIM Santé", {}, {}},
        {"text only", "0000123456\nDURAND\nMarie\n\n\n\n14/07/1961\n\n\n03/11/2026\nLABEX\nMEDEX\n\nCHOLESTEROL 2,31 g/l\n****FIN****\n",
         "aucun bloc ****LAB****", {}, {}},
        {"empty", "\r\n  \r\n", "fichier vide", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileContents f = ReadHprim(c.text);
        // The empty case needs its own branch: find("") succeeds on any string, so the substring
        // check would pass whatever rejection came back.
        if (*c.rejection == '\0') {
            EXPECT_EQ(f.Rejection, "");
        } else {
            EXPECT_NE(f.Rejection.find(c.rejection), std::string::npos) << f.Rejection;
        }
        // The count is settled before indexing. It also catches a message too many, such as
        // trailing text after the last FIN taken for a new patient.
        ASSERT_EQ(f.Messages.size(), c.noms.size());
        for (size_t i = 0; i < c.noms.size(); ++i) {
            EXPECT_EQ(f.Messages[i].Nom, c.noms[i]);
            // Same reason as for the rejection: an empty expectation has to be compared for
            // equality.
            if (c.faults[i].empty()) {
                EXPECT_EQ(f.Messages[i].Fault, "");
            } else {
                EXPECT_NE(f.Messages[i].Fault.find(c.faults[i]), std::string::npos) << f.Messages[i].Fault;
            }
        }
    }
}

// Runs of bare CRs (each a line end) are read once: a few megabytes of
// them took minutes when each CR rescanned the run. Files past the size or
// message cap are refused whole, with the reason.
TEST(HprimReader, LargeInputsReadOnceOrRefused) {
    // About two million line ends and nothing else, so the file counts as empty.
    const std::string crs(2 * 1024 * 1024, '\r');
    EXPECT_EQ(ReadHprim(crs).Rejection, "fichier vide");
    Header dupont;
    dupont.Nom = "DUPONT";
    const std::string first = Message(Header{}, hprimtest::Panel());
    // The run sits between two messages. The second must still be found, and its FirstLine must
    // count each CR: 1, plus the lines of the first message, plus 2,097,152.
    const TFileContents two = ReadHprim(first + crs + Message(dupont, hprimtest::Panel()));
    ASSERT_EQ(two.Messages.size(), 2u);
    EXPECT_EQ(two.Messages[1].Nom, "DUPONT");
    // One line per CR.
    EXPECT_EQ(two.Messages[1].FirstLine, 1 + std::count(first.begin(), first.end(), '\n') + static_cast<int>(crs.size()));

    // One byte past the limit. The content is no HPRIM message either, but the reason given has to
    // be the size.
    EXPECT_EQ(ReadHprim(std::string(kMaxFileBytes + 1, 'x')).Rejection,
              "fichier trop gros (plus de 64 Mo) : ce n'est sans doute pas un fichier du laboratoire");
    const std::string tiny = "1\nA\nB\n\n\n\n\n\n\n03/11/2026\n\n\n****LAB****\nRES|HDL|HDL|N|0.5|g/l\n****FIN****\n";
    // The second argument caps the number of messages, and the cap itself is allowed: three pass
    // with a cap of 3. A fourth discards the first three as well, so a caller never gets part of a
    // file.
    EXPECT_EQ(ReadHprim(tiny + tiny + tiny, 3).Messages.size(), 3u);
    const TFileContents over = ReadHprim(tiny + tiny + tiny + tiny, 3);
    EXPECT_TRUE(over.Messages.empty());
    EXPECT_EQ(over.Rejection, "plus de 3 messages dans un seul fichier : fichier refusé, rien n'a été importé");
}

// A RES line cut by a mail client (at 72 columns, once or twice) reads as
// the whole line; TEX lines likewise.
TEST(HprimReader, LinesCutByTheMailAreJoined) {
    // The last field, 5.17, is the upper bound of the second measurement. It comes out right only
    // if the pieces are joined in order with no bar lost or added.
    const std::string res = "RES|CHOLESTEROL TOTAL (méthode enzymatique)|CT|N|2.31|g/l||2.00|H|F|5.97|mmol/l||5.17";
    const std::string tex = "TEX|Résultats contrôlés par le biologiste, prélèvement du matin à jeun, transmis";
    struct Case {
        const char* name;
        std::vector<std::string> lab;
    };
    // rfind takes the last blank at or before offset 72, where a mail client would wrap. The
    // offsets count bytes, so accented letters before the cut take two each.
    const size_t texBlank = tex.rfind(' ', 72), labelBlank = res.find(" (m");
    const size_t bar1 = res.find("|H|"), bar2 = res.find("|mmol"), afterBar = res.find("|2.00") + 1;
    // In the cut at a blank, the blank itself is dropped, as a wrapping client does, yet the label
    // is expected with it, so joining has to put it back. The other cuts fall at a bar, where a
    // stray blank would be trimmed off the field. Joining cannot take in every line that lacks
    // TEX| or RES|: in the test of the markers, a patient number after a RES line must remain a
    // fault.
    const Case cases[] = {
        {"whole", {tex, res}},
        {"cut at a blank", {tex.substr(0, texBlank), tex.substr(texBlank + 1), res.substr(0, labelBlank),
                            res.substr(labelBlank + 1)}},
        {"cut twice", {res.substr(0, bar1), res.substr(bar1, bar2 - bar1), res.substr(bar2)}},
        {"cut after a bar", {res.substr(0, afterBar), res.substr(afterBar)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileContents f = ReadHprim(Message(Header{}, c.lab));
        ASSERT_EQ(f.Messages.size(), 1u);
        // A piece left unjoined would show here as an unexpected line in the block.
        EXPECT_EQ(f.Messages[0].Fault, "");
        ASSERT_EQ(f.Messages[0].Results.size(), 1u);
        const TResult& r = f.Messages[0].Results[0];
        EXPECT_EQ(r.Label, "CHOLESTEROL TOTAL (méthode enzymatique)");
        EXPECT_EQ(r.Value[0], "2.31");
        EXPECT_EQ(r.Status, "F");
        EXPECT_EQ(r.High[1], "5.17");
    }
}

// The lines cover a bare TEX with no bar, blanks around fields, a result that ends after its type,
// empty trailing fields, and an unknown line type, which is passed over without a fault or a
// result.
TEST(HprimReader, ResultFieldsTrimmedAndMissingOnesEmpty) {
    const TFileContents f =
        ReadHprim(Message(Header{}, {"TEX", "RES| Cholestérol total : | CT |N| 2,31 |g/l", "RES||IGET 005|A",
                                     "RES|TG|TG|N|1.1|g/l|||N|F||||", "XYZ|autre type de ligne"}));
    ASSERT_EQ(f.Messages.size(), 1u);
    const TMessage& m = f.Messages[0];
    EXPECT_EQ(m.Fault, "");
    ASSERT_EQ(m.Results.size(), 3u);
    EXPECT_EQ(m.Results[0].Label, "Cholestérol total :");
    EXPECT_EQ(m.Results[0].Code, "CT");
    // The reader trims but does not convert: the decimal comma stays, and the mapping turns the
    // text into a number later.
    EXPECT_EQ(m.Results[0].Value[0], "2,31");
    EXPECT_EQ(m.Results[0].Status, "");
    EXPECT_EQ(m.Results[1].Code, "IGET 005");
    EXPECT_EQ(m.Results[1].Type, "A");
    EXPECT_EQ(m.Results[2].Status, "F");
    EXPECT_EQ(m.Results[0].Line, 17);
}

// One result line through the built-in mapping.
TMappedMessage MapOne(const std::vector<std::string>& lab, const TMapping& mapping = TMapping()) {
    const TFileContents f = ReadHprim(Message(Header{}, lab));
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line returns an empty result instead of indexing an empty list.
    EXPECT_EQ(f.Messages.size(), 1u);
    return f.Messages.empty() ? TMappedMessage{} : MapMessage(f.Messages[0], mapping);
}

// A line can match a field without its value being stored; Matched and Stored are separate so that
// Reason can tell the user why a known result was left out.
TEST(HprimMapping, ValuesInGramsPerLitreOrTheReasonForNone) {
    struct Case {
        const char* res;
        TRegisterField field;
        // Hundredths of g/l as an integer: 2.31 g/l is 231, 98 mg/dl is 0.98 g/l, so 98, and 250
        // mg/l is 0.25 g/l, so 25.
        int64_t hundredths;  // stored value; -1: not stored
        const char* reason;  // part of the reason when not stored
    };
    // The expected numbers pin the factors. The three triglyceride rows agree only with a factor
    // between about 0.874 and 0.879, and 5.97 mmol/l giving 231 needs about 0.386 to 0.388 for
    // cholesterol. The 1.005 row needs decimal arithmetic: as a double it lies just under 1.005
    // and would round to 100. The limits belong to each field, since 0.05 g/l is stored for free
    // fatty acids and refused for total cholesterol.
    const Case cases[] = {
        {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F", rfCT, 231, ""},
        {"RES|CHOLESTEROL TOTAL|CT|N|5.97|mmol/l||||F", rfCT, 231, ""},
        {"RES|CHOLESTEROL HDL|HDL|N|1.50|mmol/L||||F", rfHDL, 58, ""},
        // Triglycerides as French labs pair them: 0.73 g/l and 0.83 mmol/l,
        // 1.12 and 1.28, 1.50 and 1.71.
        {"RES|TRIGLYCERIDES|TG|N|0.83|mmol/l||||F", rfTG, 73, ""},
        {"RES|TRIGLYCERIDES|TG|N|1.28|mmol/l||||F", rfTG, 112, ""},
        {"RES|TRIGLYCERIDES|TG|N|1710|µmol/l||||F", rfTG, 150, ""},
        {"RES|CHOLESTEROL TOTAL|CT|N|5.97|mmol/l||||F|2.32|g/l", rfCT, 232, ""},  // g/l second, taken
        {"RES|CHOLESTEROL TOTAL|CT|N|2.32|G/L||||F|5.97|mmol/l", rfCT, 232, ""},
        {"RES|CHOLESTEROL TOTAL|CT|N|231|mg/dl||||F", rfCT, 231, ""},
        {"RES|APOLIPOPROTEINE B|APOB|N|98|mg/dL||||F", rfAPOB, 98, ""},
        {"RES|LIPOPROTEINE (a)|LPA|N|250|mg/l||||F", rfLPA, 25, ""},
        {"RES|CHOLESTEROL TOTAL|CT|N|2,31|g/l||||F", rfCT, 231, ""},
        {"RES|CHOLESTEROL TOTAL|CT|N|1.005|g/l||||F", rfCT, 101, ""},  // half away from zero, exactly
        {"RES|CHOLESTEROL TOTAL|CT|N|100.5|mg/dl||||F", rfCT, 101, ""},
        {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l", rfCT, 231, ""},  // trailing fields dropped: no status
        {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||2.00|*|C", rfCT, 231, ""},
        {"RES|Cholestérol H.D.L. :|X9|N|0.58|g/l||||F", rfHDL, 58, ""},
        {"RES||CT|N|2.31|g/l||||F", rfCT, 231, ""},  // no label: the built-in code
        {"RES|Acides gras libres|AGL|N|0.05|g/l||||F", rfAGL, 5, ""},
        {"RES|Phospholipides LDL|PL|N|0.9|g/l||||F", rfPHOSLDL, 90, ""},
        {"RES|Lp(a)|LPA|N|75|nmol/l||||F", rfLPA, -1, "Lp(a) en nmol/l, sans conversion valable en g/l"},
        {"RES|Acides gras libres|AGL|N|0.45|mmol/l||||F", rfAGL, -1, "acides gras libres en mmol/l, sans conversion"},
        {"RES|APOLIPOPROTEINE B|APOB|N|1.9|µmol/l||||F", rfAPOB, -1, "unité « µmol/l » sans conversion en g/l"},
        {"RES|CHOLESTEROL TOTAL|CT|A|< 0.10|g/l||||F", rfCT, -1, "résultat en texte (« < 0.10 g/l »)"},
        // Labels the built-in words miss: their codes count.
        {"RES|Apolipoprotéine B100|APOB|N|0.98|g/l||||F", rfAPOB, 98, ""},
        {"RES|ApoA-I|APOA1|N|1.62|g/l||||F", rfAPOA1, 162, ""},
        {"RES|Apo-B 100 (immunonéphélémétrie)|XB|N|0.98|g/l||||F", rfAPOB, 98, ""},
        {"RES|Dosage maison|APOA1|N|1.62|g/l||||F", rfAPOA1, 162, ""},
        {"RES|CHOLESTEROL TOTAL|CT|N|<0.10|g/l||||F", rfCT, -1, "valeur « <0.10 » non numérique"},
        {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||R", rfCT, -1, "résultat non validé (statut R)"},
        {"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||P", rfCT, -1, "résultat non validé (statut P)"},
        {"RES|CHOLESTEROL TOTAL|CT|N|2.31|mg/ml||||F", rfCT, -1, "unité « mg/ml » inconnue"},
        {"RES|CHOLESTEROL TOTAL|CT|N|2.31|||||F", rfCT, -1, "unité absente"},
        {"RES|CHOLESTEROL TOTAL|CT|N||g/l||||F", rfCT, -1, "valeur absente"},
        {"RES|TRIGLYCERIDES|TG|N|60|g/l||||F", rfTG, -1, "valeur 60,00 g/l hors des limites du registre (0,10 à 50,50)"},
        {"RES|CHOLESTEROL TOTAL|CT|N|0.05|g/l||||F", rfCT, -1, "hors des limites du registre (0,10 à 14,90)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.res);
        const TMappedMessage m = MapOne({c.res});
        // A line may fill one field only. This catches a label whose words also fit a second
        // field, which would put one value in two places.
        for (int f = 0; f < rfCount; ++f) {
            if (f != c.field) {
                EXPECT_FALSE(m.Fields[f].Matched) << FieldInfo(static_cast<TRegisterField>(f)).Name;
            }
        }
        const TFieldOutcome& o = m.Fields[c.field];
        EXPECT_TRUE(o.Matched);
        EXPECT_EQ(o.Stored, c.hundredths >= 0) << o.Reason;
        if (c.hundredths >= 0) {
            EXPECT_EQ(o.Hundredths, c.hundredths);
        } else {
            EXPECT_NE(o.Reason.find(c.reason), std::string::npos) << o.Reason;
        }
    }
}

// Computed results are recognised and set aside, unknown ones are listed for the user, and each
// line must land in exactly one of the two lists. Ratios contain the names of real fields, as in
// "Rapport cholestérol total / HDL", so finding those words is not enough for a match. Nor is the
// code: CT is accepted on a line without a label, but not under "Calcitonine".
TEST(HprimMapping, ComputedAndUnknownResultsAreNotStored) {
    struct Case {
        const char* res;
        bool computed;  // else unknown
    };
    const Case cases[] = {
        {"RES|LDL CALCULE|LDLC|N|1.50|g/l||||F", true},
        {"RES|Cholestérol LDL|LDL|N|1.50|g/l||||F", true},
        {"RES|Rapport cholestérol total / HDL|RCT|N|3.9|||||F", true},
        {"RES|Apo B / Apo A1|RAB|N|0.6|||||F", true},
        {"RES|Cholestérol non-HDL|NHDL|N|1.7|g/l||||F", true},
        {"RES|VLDL|VLDL|N|0.2|g/l||||F", true},
        {"RES|GLYCEMIE A JEUN|GLY|N|0.95|g/l||||F", false},
        {"RES|THYROGLOBULINE|TG|N|12|ng/ml||||F", false},  // a lab's own code
        {"RES|Calcitonine|CT|N|5|ng/l||||F", false},
        // Sub-fractions are not the class's cholesterol, whatever the code.
        {"RES|Cholestérol HDL2|HDL2|N|0.15|g/l||||F", false},
        {"RES|Cholestérol HDL3|HDL|N|0.35|g/l||||F", false},
        {"RES|Cholestérol HDL 2|CHOL|N|0.15|g/l||||F", false},
        {"RES||IGET 005|A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.res);
        const TMappedMessage m = MapOne({c.res});
        // Covers all the register's fields at once, whereas the two counts below tell which list
        // took the line.
        EXPECT_FALSE(m.AnyMatched());
        EXPECT_EQ(m.Computed.size(), c.computed ? 1u : 0u);
        EXPECT_EQ(m.Unknown.size(), c.computed ? 0u : 1u);
    }
}

TEST(HprimMapping, TwoResultsForOneField) {
    // The same value in two units on two lines: the g/l one is taken.
    TMappedMessage m = MapOne({"RES|CHOLESTEROL TOTAL|CT|N|5.97|mmol/l||||F", "RES|CHOLESTEROL TOTAL|CTG|N|2.32|g/l||||F"});
    EXPECT_TRUE(m.Fields[rfCT].Stored);
    EXPECT_EQ(m.Fields[rfCT].Hundredths, 232);
    // Two different values: neither.
    m = MapOne({"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F", "RES|CHOLESTEROL TOTAL|CT2|N|2.61|g/l||||F"});
    EXPECT_FALSE(m.Fields[rfCT].Stored);
    EXPECT_EQ(m.Fields[rfCT].Reason, "deux résultats différents (2,31 et 2,61 g/l)");
    // A stored value is not spoilt by a second one that cannot be stored.
    m = MapOne({"RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F", "RES|CHOLESTEROL TOTAL|CT2|N|2.31|g/l||||R"});
    EXPECT_EQ(m.Fields[rfCT].Hundredths, 231);
}

TEST(HprimMapping, PracticeFileRulesComeFirst) {
    // The file mixes LF and CRLF, has a comment after a rule, uses both "libellé=" and "label=",
    // and writes a field name in lower case; all of these are accepted. The first column is a
    // sender code, or * for any sender.
    const TMapping mapping = TMapping::WithFile(
        "# cabinet\n"
        "LABEX | code=X1 | CT\r\n"
        "AUTRELAB | code=X1 | HDL\n"
        "* | libellé=CHOLESTEROL TOTAL | -   # mesuré autrement ici\n"
        "* | label=dosage maison | agl\n");
    struct Case {
        const char* sender;
        const char* res;
        // Held as an int because -1 and -2 stand beside the register's fields. They differ in what
        // Find returns: a rule "-" is a real rule whose Field is -1, while an unknown result has
        // no rule at all.
        int field;  // -1: not stored (rule "-"), -2: unknown
        bool builtIn;
    };
    // X1 means a different field for each of two laboratories and nothing for a third. The "-" row
    // shows that a practice rule stops the search: total cholesterol would otherwise match a
    // built-in rule and be stored.
    const Case cases[] = {
        {"LABEX      LABORATOIRE EXEMPLE", "RES|Examen X|X1|N|2.0|g/l||||F", rfCT, false},
        {"AUTRELAB   AUTRE LABO", "RES|Examen X|X1|N|0.5|g/l||||F", rfHDL, false},
        {"TROISIEME  LABO", "RES|Examen X|X1|N|0.5|g/l||||F", -2, false},
        {"LABEX      LABORATOIRE EXEMPLE", "RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||||F", -1, false},
        {"LABEX      LABORATOIRE EXEMPLE", "RES|Dosage maison|DM|N|0.3|g/l||||F", rfAGL, false},
        {"LABEX      LABORATOIRE EXEMPLE", "RES|CHOLESTEROL HDL|HDL|N|0.5|g/l||||F", rfHDL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " " + c.res);
        Header h;
        h.Sender = c.sender;
        const TFileContents f = ReadHprim(Message(h, {c.res}));
        ASSERT_EQ(f.Messages.size(), 1u);
        const TRule* rule = mapping.Find(f.Messages[0], f.Messages[0].Results[0]);
        // Checked first, since the other branch dereferences the rule.
        if (c.field == -2) {
            EXPECT_EQ(rule, nullptr);
        } else {
            ASSERT_NE(rule, nullptr);
            EXPECT_EQ(rule->Field, c.field);
            // Tells which set the rule came from. The HDL row has no practice rule, so adding a
            // file leaves the built-in ones in force behind it.
            EXPECT_EQ(rule->BuiltIn, c.builtIn);
        }
    }
}

TEST(HprimMapping, MappingFileErrorsNameTheLine) {
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    // The last row has text after "libellé=", but a colon alone leaves no words to search for, so
    // it is refused like an empty one.
    const Case cases[] = {
        {"LABEX | CT | CT\n", 1, "« code= » ou « libellé= »"},
        {"# commentaire\n\n* | code=A | XYZ\n", 3, "champ « XYZ » inconnu"},
        {"* | code=A\n", 1, "trois colonnes"},
        {"* | code= | CT\n", 1, "le code manque"},
        {" | code=A | CT\n", 1, "l'émetteur manque"},
        {"* | libellé= : | CT\n", 1, "les mots du libellé manquent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            TMapping::WithFile(c.text);
            // WithFile has to throw for every row; without this line, a mapping accepted by
            // mistake would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const TMappingError& e) {
            EXPECT_EQ(e.Line, c.line);
            EXPECT_NE(e.Message.find(c.message), std::string::npos) << e.Message;
        }
    }
    // The built-in rules read as a mapping file of the practice would.
    EXPECT_EQ(TMapping::WithFile(TMapping::BuiltInText()).Rules().size(), 2 * TMapping().Rules().size());
}

}  // namespace
