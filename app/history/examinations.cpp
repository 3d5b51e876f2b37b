/*
 * Reads one patient's examinations from the register through its name index. The constructor opens
 * the table read-only and selects the tag; Read then limits the walk to the name's key range,
 * checks each record against the patient, converts its fields, computes the results and sorts by
 * date. Missing or null numbers stay empty optionals in the result, and dates are compared as
 * calendar dates where they can be parsed.
 */
#include "app/history/examinations.h"

#include <algorithm>
#include <cstring>

#include "engine/dataset/dbf.h"
#include "engine/dataset/dbf_foldrange.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"

namespace lipidia {

namespace {

constexpr const char* kNameTag = "NOMINDEX";

// Cuts the blanks and NULs at the end. The result points into the caller's text and must not
// outlive it, which is why TextOf copies it into a string.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

bool HasDigit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table as m - 1. February has 29 days in 2000 and 2024,
// 28 in 1900.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// A missing column and a null value both give nullopt, which keeps "no value" apart from a stored
// 0.
std::optional<double> FloatOf(const dbf::TDbf& t, const char* name) {
    const dbf::TField* f = t.FindField(name);
    if (!f || f->IsNull()) return std::nullopt;
    return f->AsFloat();
}

std::string TextOf(const dbf::TDbf& t, const char* name) {
    const dbf::TField* f = t.FindField(name);
    if (!f || f->IsNull()) return {};
    return std::string(TrimRight(f->AsString()));
}

}  // namespace

// With doDayMonthYear, "05/03/2024" gives parts 5, 3, 2024 with digit counts 2, 2, 4, hence 5
// March 2024. An empty mask such as "  /  /    " fails at its first separator, because no digit
// came before it.
std::optional<TCalendarDate> ParseRegisterDate(std::string_view text, TDateOrder order) {
    // Three groups of digits split by two separators (one character each,
    // neither digit nor blank); blanks around the digits are the mask's.
    int part[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int i = 0;
    bool separatorSeen = false;
    for (char c : text) {
        if (c == ' ') continue;
        if (c >= '0' && c <= '9') {
            // Four digits at most in a group, so part cannot exceed 9999 and cannot overflow.
            if (digits[i] == 4) return std::nullopt;
            part[i] = part[i] * 10 + (c - '0');
            ++digits[i];
            separatorSeen = false;
            continue;
        }
        // Refuses a separator at the start, two in a row, or a third one, which would push i past
        // the arrays.
        if (separatorSeen || digits[i] == 0 || i == 2) return std::nullopt;
        separatorSeen = true;
        ++i;
    }
    if (i != 2 || digits[2] == 0) return std::nullopt;
    TCalendarDate d;
    const int yearAt = order == doYearMonthDay ? 0 : 2;
    const int monthAt = order == doMonthDayYear ? 0 : 1;
    const int dayAt = order == doDayMonthYear ? 0 : order == doMonthDayYear ? 1 : 2;
    // The year needs all four digits: "05/03/24" is refused rather than given a century.
    if (digits[yearAt] != 4 || digits[monthAt] > 2 || digits[dayAt] > 2) return std::nullopt;
    d.Year = part[yearAt];
    d.Month = part[monthAt];
    d.Day = part[dayAt];
    // The month is tested before DaysInMonth runs, which keeps its table index in range.
    if (d.Year < 1 || d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Day > DaysInMonth(d.Year, d.Month))
        return std::nullopt;
    return d;
}

bool SameName(int32_t codePage, std::string_view a, std::string_view b) {
    return platform::SameFoldedText(codePage, a, b);
}

// A text without digits, even one with separators, counts as empty; two empty dates match, an
// empty and a filled one do not. "5/3/1960" equals "05/03/1960" because both parse to the same
// day. If either cannot be parsed, the trimmed texts must be identical.
bool SameBirthDate(std::string_view a, std::string_view b, TDateOrder order) {
    a = TrimRight(a);
    b = TrimRight(b);
    const bool emptyA = !HasDigit(a), emptyB = !HasDigit(b);
    if (emptyA || emptyB) return emptyA == emptyB;
    const auto da = ParseRegisterDate(a, order), db = ParseRegisterDate(b, order);
    if (da && db) return *da == *db;
    return a == b;
}

THistoryRegister::THistoryRegister(const std::string& tablePath) : dbf_(std::make_unique<dbf::TDbf>()) {
    // "/data/lipidia.dbf" splits into "/data/" and "lipidia.dbf"; a bare file name is looked for
    // in "./".
    const size_t slash = tablePath.find_last_of('/');
    dbf_->SetFilePath(slash == std::string::npos ? std::string("./") : tablePath.substr(0, slash + 1));
    dbf_->SetTableName(slash == std::string::npos ? tablePath : tablePath.substr(slash + 1));
    dbf_->SetReadOnly(true);  // shared read-only: no lock is ever taken, nothing written
    dbf_->SetUseFloatFields(true);
    dbf_->Open();
    dbf_->SetIndexName(kNameTag);
}

THistoryRegister::~THistoryRegister() {
    // An exception leaving a destructor would end the program, so an error while closing is
    // dropped.
    try {
        dbf_->Close();
    } catch (...) {
    }
}

std::vector<TExamination> THistoryRegister::Read(const TPatient& patient, TDateOrder order) {
    std::vector<TExamination> out;
    rangeCount_ = 0;
    std::string_view nom = TrimRight(patient.Nom);
    while (!nom.empty() && nom.front() == ' ') nom.remove_prefix(1);
    // Without a name there is nothing to search for, and the result is empty rather than the whole
    // table.
    if (nom.empty()) return out;
    dbf::TDbf& t = *dbf_;
    // The range below is made from text, so the active index must exist and have character keys.
    if (!t.IndexFile() || t.IndexFile()->KeyType() != 'C')
        throw platform::Exception(std::string("The tag ") + kNameTag + " is no index on NOM.");
    dbf::SetFoldedKeyRange(t, nom);
    const int32_t codePage = platform::GetACP();
    for (t.First(); !t.Eof(); t.Next()) {
        // Counts the records walked, before the tests below reject some of them.
        ++rangeCount_;
        TExamination e;
        e.Nom = TextOf(t, "NOM");
        e.Prenom = TextOf(t, "PRENOM");
        e.Naissance = TextOf(t, "NAISSANCE");
        // The key range only narrows the walk; the NOM field itself decides.
        if (!SameName(codePage, e.Nom, nom)) continue;
        if (patient.Prenom && !SameName(codePage, e.Prenom, *patient.Prenom)) continue;
        // A birth date that is not set filters nothing, but one that is set and empty keeps only
        // records without a birth date.
        if (patient.Naissance && !SameBirthDate(e.Naissance, *patient.Naissance, order)) continue;
        e.RecNo = t.PhysicalRecNo();
        e.Sexe = TextOf(t, "SEXE");
        e.Examen = TextOf(t, "EXAMEN");
        e.Date = ParseRegisterDate(e.Examen, order);
        e.CT = FloatOf(t, "CT");
        e.HDL = FloatOf(t, "HDL");
        e.TG = FloatOf(t, "TG");
        e.APOA1 = FloatOf(t, "APOA1");
        e.APOB = FloatOf(t, "APOB");
        e.LPA = FloatOf(t, "LPA");
        e.PHOSLDL = FloatOf(t, "PHOSLDL");
        e.AGL = FloatOf(t, "AGL");
        // As the main window's calculation reads them: a null field is 0.
        e.Computed = ComputeLipids({e.CT.value_or(0), e.HDL.value_or(0), e.TG.value_or(0), e.APOA1.value_or(0),
                                    e.APOB.value_or(0)});
        out.push_back(std::move(e));
    }
    // Dated examinations come first, oldest to newest, then the undated ones; record numbers
    // settle ties. Record 2 undated, record 7 of 2024 and record 9 of 2023 come out as 9, 7, 2.
    std::stable_sort(out.begin(), out.end(), [](const TExamination& a, const TExamination& b) {
        if (a.Date.has_value() != b.Date.has_value()) return a.Date.has_value();
        if (a.Date && *a.Date != *b.Date) return *a.Date < *b.Date;
        return a.RecNo < b.RecNo;
    });
    return out;
}

}  // namespace lipidia
