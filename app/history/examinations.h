// A patient's examinations: every record of the register with the same
// name, first name and birth date as a given one, read through the range
// of the NOMINDEX tag (not a scan) by a dataset of its own, opened shared
// and read-only, and sorted by examination date. Each examination carries
// its measured values and the values the lipid calculations derive from
// them, as the main window shows them. No Qt: the program's history window
// and dbftool's history command share it.
//
// Matching, as the search box compares names:
//   NOM, PRENOM  the same letters ignoring case and accents, blanks
//                around ignored ("LEFÈVRE Hélène" is "LEFEVRE HELENE"),
//                as the lab import compares them
//   NAISSANCE    the same date (dd/mm/yyyy read as a date), or the same
//                text when one of them is no date; an empty birth date
//                (blanks and separators only) matches only an empty one
// Order: by examination date; the examinations whose date does not read
// as a calendar date come last; ties in record order.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lipid_calc.h"

namespace dbf {
class TDbf;
}

namespace lipidia {

// The order of day, month and year in a date text.
enum TDateOrder : uint8_t { doDayMonthYear, doMonthDayYear, doYearMonthDay };

struct TCalendarDate {
    int Year = 0, Month = 0, Day = 0;
    auto operator<=>(const TCalendarDate&) const = default;
};

// A date text of the register ("03/10/2012" with any one separator, blanks
// around the digits allowed, a four-digit year): the calendar date, or
// nullopt when the text holds no such date (31/02/2012, "  /  /    ").
std::optional<TCalendarDate> ParseRegisterDate(std::string_view text, TDateOrder order = doDayMonthYear);

// Whose history: texts in the program's (ANSI) code page. A first name or
// birth date left out matches every one.
struct TPatient {
    std::string Nom;
    std::optional<std::string> Prenom;
    std::optional<std::string> Naissance;
};

// One examination. Texts are in the program's code page, trailing blanks
// cut; an empty optional is an empty field.
struct TExamination {
    int32_t RecNo = 0;
    std::string Nom, Prenom, Naissance, Sexe, Examen;
    std::optional<TCalendarDate> Date;  // nullopt: EXAMEN is no date
    std::optional<double> CT, HDL, TG, APOA1, APOB, LPA, PHOSLDL, AGL;
    TLipidResults Computed;
};

// The register opened for reading histories: a dataset of its own on the
// table file, shared and read-only (no lock, no write), in the order of
// its NOMINDEX tag. Every Read sees what the file holds then, other
// programs' changes included.
class THistoryRegister {
public:
    // tablePath: the register's table ("…/lipidia.dbf"). Raises the
    // engine's errors (a missing table, a missing NOMINDEX tag).
    explicit THistoryRegister(const std::string& tablePath);
    ~THistoryRegister();
    THistoryRegister(const THistoryRegister&) = delete;
    THistoryRegister& operator=(const THistoryRegister&) = delete;

    // The patient's examinations in date order. An empty name finds
    // nothing.
    std::vector<TExamination> Read(const TPatient& patient, TDateOrder order = doDayMonthYear);
    // Records of the tag's range the last Read went through (the matching
    // ones and the homonyms the comparison set aside).
    int32_t LastRangeCount() const { return rangeCount_; }

    dbf::TDbf& DataSet() { return *dbf_; }

private:
    std::unique_ptr<dbf::TDbf> dbf_;
    int32_t rangeCount_ = 0;
};

// Equal names in the sense above (texts in this code page).
bool SameName(int32_t codePage, std::string_view a, std::string_view b);
bool SameBirthDate(std::string_view a, std::string_view b, TDateOrder order = doDayMonthYear);

}  // namespace lipidia
