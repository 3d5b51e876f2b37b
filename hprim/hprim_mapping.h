// From a lab's results to the register's fields: which result goes into
// which field (the mapping: rules by sender and code or by label), and the
// value in g/l rounded to two decimals, or the reason it is not stored.
//
// Mapping file (UTF-8 or Windows-1252; '#' starts a comment):
//
//   SENDER | code=CODE      | FIELD
//   SENDER | libellé=WORDS  | FIELD    (also "libelle=", "label=")
//
//   SENDER  the sender's code (the first 10 characters of header line 11,
//           or its first word), or * for every sender
//   CODE    the result's analysis code, compared without case or blanks
//   WORDS   words that must all appear in the result's label, compared
//           without accents or case ("CHOLESTEROL HDL" matches
//           "Cholestérol H.D.L. :")
//   FIELD   CT, HDL, TG, APOA1, APOB, LPA, PHOSLDL, AGL, or - (not stored)
//
// A result takes the first rule that matches, in this order:
//   1. the practice's rules: code rules naming its sender, code rules for
//      *, label rules naming its sender, label rules for *;
//   2. the built-in label rules (no built-in rule at all for a label naming
//      a sub-fraction: "Cholestérol HDL2" is neither CT nor HDL);
//   3. the built-in code rules, for a result whose label no rule knows;
//      CT and TG only for a result without a label (codes are each lab's
//      own: "TG" is thyroglobulin somewhere);
// each group in the order of its lines.
//
// Units: g/l as is; mg/dl / 100, mg/l / 1000, g/dl x 10; cholesterols
// mmol/l x 0.3867 and triglycerides / 1.14 (µmol/l the same / 1000).
// Lp(a) in nmol/l, free fatty acids or LDL phospholipids in a molar unit,
// an unknown unit, a text result, a status other than validated (F),
// corrected (C) or blank are not stored. Of a result's two values the one
// whose unit needs no factor is taken first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hprim/hprim_reader.h"

namespace hprim {

// The register's measured values, in the window's order.
enum TRegisterField : uint8_t { rfCT, rfHDL, rfTG, rfAPOA1, rfAPOB, rfLPA, rfPHOSLDL, rfAGL, rfCount };

struct TFieldInfo {
    const char* Name;  // the column's name
    const char* Label; // its caption in the window
    // The range the window's spin field keeps, in hundredths of g/l.
    int64_t MinHundredths, MaxHundredths;
};
const TFieldInfo& FieldInfo(TRegisterField field);
// CT -> rfCT (case-insensitive); nullopt for another name.
std::optional<TRegisterField> FieldByName(std::string_view name);

struct TRule {
    std::string Sender;            // "" for every sender
    bool ByCode = false;
    std::string Code;              // upper case, no blanks (ByCode)
    std::vector<std::string> Words;// folded words (!ByCode)
    int Field = -1;                // a TRegisterField, or -1: not stored
    bool BuiltIn = false;
    int Line = 0;                  // in its file, from 1
};

// A mapping file that cannot be read: the line (from 1) and why, in French.
struct TMappingError {
    int Line;
    std::string Message;
};

class TMapping {
public:
    // The built-in rules only.
    TMapping();
    // The practice's rules read from a mapping file's text, before the
    // built-in ones. Raises TMappingError.
    static TMapping WithFile(std::string_view text);
    // The built-in rules as a mapping file (the help page shows them).
    static const char* BuiltInText();

    // The rule a result of this message takes; nullptr when none.
    const TRule* Find(const TMessage& message, const TResult& result) const;
    const std::vector<TRule>& Rules() const { return rules_; }

private:
    std::vector<TRule> rules_;
};

// A value as a number of hundredths of g/l.
std::string FormatHundredths(int64_t hundredths);  // "2,31"

struct TFieldOutcome {
    bool Matched = false;       // some result of the message went to this field
    bool Stored = false;
    int64_t Hundredths = 0;     // when Stored
    std::string Reason;         // when matched and not stored, in French
    std::string From;           // the result's label (or code)
    bool Corrected = false;     // stored from a result of status C (corrected)
};

struct TMappedMessage {
    std::array<TFieldOutcome, rfCount> Fields;
    // Results not stored because a rule said so (computed values), and
    // results no rule knows: "LDL CALCULE (LDLC)".
    std::vector<std::string> Computed;
    std::vector<std::string> Unknown;
    bool AnyMatched() const;
    bool AnyStored() const;
};

TMappedMessage MapMessage(const TMessage& message, const TMapping& mapping);

// A value typed with its unit ("2,46" or "2.46"; "g/l", "mmol/l", any unit
// a lab's result may carry), converted exactly as a lab's result for the
// field is: Stored with its hundredths of g/l, or the reason in French.
// The range is not checked here.
struct TConvertedValue {
    bool Stored = false;
    int64_t Hundredths = 0;
    std::string Reason;
};
TConvertedValue ConvertValueText(TRegisterField field, std::string_view value, std::string_view unit);

}  // namespace hprim
