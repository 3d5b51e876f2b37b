/*
 * Turns the results of a lab message into register values held as whole hundredths of g/l, or into
 * a French reason for refusing them. ParseRules reads the built-in text and a practice's file
 * alike into TRule lists, and TMapping::Find picks the one rule a result takes. MapMessage drives
 * the rest: it gathers the converted results under their fields, then settles each field by
 * choosing the best unit, comparing duplicates and checking the range. Arithmetic stays in
 * integers from the printed digits to the stored value, so no binary fraction can shift a
 * rounding.
 */
#include "hprim/hprim_mapping.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace hprim {
namespace {

// Indexed directly by TRegisterField, so the rows must keep the order of that enum. Both bounds
// are inclusive and in hundredths: 10 and 1490 mean 0,10 to 14,90 g/l.
const TFieldInfo kFields[rfCount] = {
    {"CT", "cholestérol total", 10, 1490},
    {"HDL", "cholestérol HDL", 10, 1490},
    {"TG", "triglycérides", 10, 5050},
    {"APOA1", "apolipoprotéine A1", 10, 1490},
    {"APOB", "apolipoprotéine B", 10, 1490},
    {"LPA", "lipoprotéine Lp(a)", 10, 1490},
    {"PHOSLDL", "phospholipides LDL", 10, 1490},
    {"AGL", "acides gras libres", 1, 1490},
};

// Order matters, because the first rule whose words all appear in the label wins. "Cholestérol
// HDL" has to meet the HDL rule before the CHOLESTEROL one, and "Phospholipides LDL" its own rule
// before the LDL one that stores nothing. Ratios and computed values come first, so that a label
// such as "Rapport CT/HDL" is not taken for a measured HDL. A new rule goes above any rule whose
// words are a subset of its own.
const char kBuiltIn[] =
    "# Règles intégrées de LIPIDIA. Les règles du fichier du cabinet passent avant elles.\n"
    "# Valeurs calculées : le registre calcule les siennes (LDL, VLDL, rapports).\n"
    "* | libellé=RAPPORT | -\n"
    "* | libellé=RATIO | -\n"
    "* | libellé=INDICE | -\n"
    "* | libellé=INDEX | -\n"
    "* | libellé=NON HDL | -\n"
    "* | libellé=A1 B | -\n"
    "* | libellé=PHOSPHOLIPIDES LDL | PHOSLDL\n"
    "* | libellé=VLDL | -\n"
    "* | libellé=LDL | -\n"
    "* | libellé=CALCULE | -\n"
    "# Valeurs mesurées.\n"
    "* | libellé=HDL | HDL\n"
    "* | libellé=CHOLESTEROL | CT\n"
    "* | libellé=CHOLESTEROLEMIE | CT\n"
    "* | libellé=CHOL | CT\n"
    "* | libellé=TRIGLYCERIDES | TG\n"
    "* | libellé=TRIGLYCERIDE | TG\n"
    "* | libellé=TRIGLYCERIDEMIE | TG\n"
    "* | libellé=APOLIPOPROTEINE A1 | APOA1\n"
    "* | libellé=APOLIPOPROTEINES A1 | APOA1\n"
    "* | libellé=APO A1 | APOA1\n"
    "* | libellé=APO A I | APOA1\n"
    "* | libellé=APOA1 | APOA1\n"
    "* | libellé=APOLIPOPROTEINE A I | APOA1\n"
    "* | libellé=APOA I | APOA1\n"
    "* | libellé=APOLIPOPROTEINE B100 | APOB\n"
    "* | libellé=APO B100 | APOB\n"
    "* | libellé=APOB100 | APOB\n"
    "* | libellé=APOLIPOPROTEINE B | APOB\n"
    "* | libellé=APOLIPOPROTEINES B | APOB\n"
    "* | libellé=APO B | APOB\n"
    "* | libellé=APOB | APOB\n"
    "* | libellé=LIPOPROTEINE A | LPA\n"
    "* | libellé=LP A | LPA\n"
    "* | libellé=LPA | LPA\n"
    "* | libellé=ACIDES GRAS LIBRES | AGL\n"
    "* | libellé=ACIDES GRAS NON ESTERIFIES | AGL\n"
    "* | libellé=AGL | AGL\n"
    "* | libellé=AGNE | AGL\n"
    "# Codes courants, pour les résultats dont le libellé n'est pas reconnu (CT et TG\n"
    "# seulement sans libellé : TG est la thyroglobuline dans certains laboratoires).\n"
    "* | code=CT | CT\n"
    "* | code=CHOL | CT\n"
    "* | code=HDL | HDL\n"
    "* | code=TG | TG\n"
    "* | code=TRIG | TG\n"
    "* | code=APOA1 | APOA1\n"
    "* | code=APOB | APOB\n"
    "* | code=LPA | LPA\n"
    "* | code=LDL | -\n"
    "* | code=LDLC | -\n";

// Used on the rule's code and on the result's code alike, so both sides compare in one form.
// Blanks inside the code go too: "LDL C" and "LDLC" are the same key.
std::string CodeKey(std::string_view code) {
    std::string out;
    for (char c : UpperText(code))
        if (c != ' ' && c != '\t') out += c;
    return out;
}

// Runs of blanks give no empty word, so text holding only blanks yields an empty list, which
// ParseRules relies on to refuse a label rule without words.
std::vector<std::string> Words(std::string_view folded) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < folded.size()) {
        size_t blank = folded.find(' ', start);
        if (blank == std::string_view::npos) blank = folded.size();
        if (blank > start) out.emplace_back(folded.substr(start, blank - start));
        start = blank + 1;
    }
    return out;
}

// The rules of a mapping file's text, in the order of its lines.
std::vector<TRule> ParseRules(std::string_view text, bool builtIn) {
    // Text that is already valid UTF-8 is taken as it is; anything else goes through the encoding
    // detection, whose choice is not needed afterwards.
    std::string utf8 = IsValidUtf8(text) ? std::string(text) : [&] {
        TEncoding e;
        return DecodeText(text, e);
    }();
    if (utf8.size() >= 3 && utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) utf8.erase(0, 3);
    std::vector<TRule> rules;
    int lineNo = 0;
    size_t start = 0;
    // With <= the text after the last newline is visited too, even when empty; start then passes
    // the size and ends the loop.
    while (start <= utf8.size()) {
        size_t end = utf8.find('\n', start);
        if (end == std::string::npos) end = utf8.size();
        std::string line(utf8, start, end - start);
        start = end + 1;
        ++lineNo;
        // A '#' starts a comment anywhere in the line, so neither a code nor a label word can
        // contain one.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        // The CR of a CRLF line end becomes a blank, which the trimming of the columns removes. A
        // lone CR does not end a line here.
        for (char& c : line)
            if (c == '\r') c = ' ';
        if (Trim(line).empty()) continue;
        // Throwing gives up the whole text: one bad line means no rules at all, not a partial
        // list.
        auto fail = [&](const std::string& why) { return TMappingError{lineNo, why}; };

        std::vector<std::string> parts;
        size_t p = 0;
        // The piece after the last bar is pushed even when empty, so "* | code=CT |" has three
        // columns and fails later on its field name, not on the column count.
        for (;;) {
            const size_t bar = line.find('|', p);
            parts.push_back(Trim(std::string_view(line).substr(p, bar == std::string::npos ? std::string::npos : bar - p)));
            if (bar == std::string::npos) break;
            p = bar + 1;
        }
        if (parts.size() != 3) throw fail("trois colonnes attendues : ÉMETTEUR | code=CODE ou libellé=MOTS | CHAMP");
        TRule rule;
        rule.BuiltIn = builtIn;
        rule.Line = lineNo;
        if (parts[0].empty()) throw fail("l'émetteur manque (* pour tous les laboratoires)");
        // "*" leaves Sender empty, the form TSenderKeys::Match and Find read as every sender.
        if (parts[0] != "*") rule.Sender = UpperText(parts[0]);

        const std::string& key = parts[1];
        const size_t eq = key.find('=');
        // Folding lets "libellé", "libelle" and "LIBELLÉ" all pass as the same keyword. Without a
        // '=' the kind stays empty and the line is refused below.
        const std::string kind = eq == std::string::npos ? std::string() : FoldText(key.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : Trim(key.substr(eq + 1));
        if (kind == "CODE") {
            rule.ByCode = true;
            rule.Code = CodeKey(value);
            if (rule.Code.empty()) throw fail("le code manque après « code= »");
        } else if (kind == "LIBELLE" || kind == "LABEL") {
            rule.Words = Words(FoldText(value));
            if (rule.Words.empty()) throw fail("les mots du libellé manquent après « libellé= »");
        } else {
            throw fail("la deuxième colonne doit commencer par « code= » ou « libellé= »");
        }

        // A "-" rule still matches and ends the search: the result is listed as computed and no
        // later rule can claim it.
        if (parts[2] == "-") {
            rule.Field = -1;
        } else if (auto f = FieldByName(parts[2])) {
            rule.Field = *f;
        } else {
            throw fail("champ « " + parts[2] + " » inconnu (CT, HDL, TG, APOA1, APOB, LPA, PHOSLDL, AGL ou -)");
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// The names a rule's sender may give for a message: its 10-character code,
// or the first word of its sender line.
struct TSenderKeys {
    std::string Code, FirstWord;
    explicit TSenderKeys(const TMessage& m) : Code(UpperText(m.SenderCode)) {
        const std::string line = CollapseBlanks(m.SenderCode + " " + m.SenderName);
        FirstWord = UpperText(line.substr(0, line.find(' ')));
    }
    // Whole names are compared, not prefixes, and both sides are in upper case.
    bool Match(const TRule& rule) const {
        return rule.Sender.empty() || rule.Sender == Code || rule.Sender == FirstWord;
    }
};

// A label naming a sub-fraction (HDL2, HDL 3, LDL1): not the cholesterol of
// the whole class, and no built-in label rule takes it.
bool NamesSubFraction(const std::vector<std::string>& words) {
    auto allDigits = [](std::string_view w) {
        return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Catches both spellings: the digits inside the word ("HDL2") or as the very next word ("HDL
    // 3"). The class name must start the word, so "VLDL" is not read as an LDL.
    for (size_t i = 0; i < words.size(); ++i)
        for (std::string_view cls : {"HDL", "LDL", "VLDL", "IDL"}) {
            const std::string_view w = words[i];
            if (w.size() > cls.size() && w.substr(0, cls.size()) == cls && allDigits(w.substr(cls.size()))) return true;
            if (w == cls && i + 1 < words.size() && allDigits(words[i + 1])) return true;
        }
    return false;
}

// The rule's words may come in any order and the label may hold others. A rule with no words would
// match every label; ParseRules refuses to build one.
bool LabelMatches(const TRule& rule, const std::vector<std::string>& labelWords) {
    for (const std::string& w : rule.Words) {
        bool found = false;
        for (const std::string& l : labelWords) found = found || l == w;
        if (!found) return false;
    }
    return true;
}

// ---- values ----

// m x 10^-scale.
struct TDecimal {
    // "2,46" is Mantissa 246 with Scale 2.
    int64_t Mantissa = 0;
    int Scale = 0;
};

// Accepts an optional sign, digits and at most one point or comma; a blank, a "<" or an exponent
// makes the whole text non-numeric. ",5" and "12," pass.
bool ParseDecimal(std::string_view text, TDecimal& out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int digits = 0, scale = 0;
    bool point = false;
    int64_t m = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros do not count towards the 17 digits, a limit that keeps the mantissa
            // within int64_t. In "0,005" only the 5 counts, while Scale still reaches 3.
            if (m != 0 || c != '0') ++digits;
            if (digits > 17) return false;
            m = m * 10 + (c - '0');
            if (point) ++scale;
            continue;
        }
        if ((c == '.' || c == ',') && !point) {
            point = true;
            continue;
        }
        return false;
    }
    // Without this check an empty text, "-" or "," would come out as zero.
    const bool anyDigit = text.find_first_of("0123456789") != std::string_view::npos;
    if (!anyDigit) return false;
    out.Mantissa = negative ? -m : m;
    out.Scale = scale;
    return true;
}

// m x num / den x 10^(2 - scale - k) rounded half away from zero.
int64_t Hundredths(const TDecimal& d, int64_t num, int k, int64_t den = 1) {
    // 128 bits hold 17 digits times the conversion factors used here without overflow.
    __int128 v = static_cast<__int128>(d.Mantissa) * num;
    __int128 div = den;
    // The 2 turns g/l into hundredths. For 246 mg/dl the scale is 0 and k is 2, so e is 0 and the
    // result is 246, that is 2,46 g/l.
    int e = 2 - d.Scale - k;
    for (; e > 0; --e) v *= 10;
    // With this many decimals the quotient is far below one half and would round to 0 anyway;
    // stopping here also keeps div from overflowing.
    if (-e >= 30) return 0;
    for (int i = 0; i < -e; ++i) div *= 10;
    const bool negative = v < 0;
    // Rounding works on the absolute value, so a negative number rounds as the mirror of its
    // positive one.
    __int128 a = negative ? -v : v;
    a = (a + div / 2) / div;
    v = negative ? -a : a;
    // The clamp makes the cast to int64_t fit. Such a value lies far beyond every field's maximum,
    // so MapMessage refuses it by range.
    const __int128 limit = static_cast<__int128>(1) << 62;
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    return static_cast<int64_t>(v);
}

// Grams per litre stand apart from the other mass units only for the ranking in ConvertValue; the
// arithmetic is the same.
enum class TUnit { GramsPerLitre, OtherMass, Molar, Empty, Unknown };

struct TUnitFactor {
    TUnit Kind;
    int64_t Num = 1;
    int Pow = 0;   // value x Num x 10^-Pow is in g/l (mass) or mmol/l (molar)
};

TUnitFactor UnitOf(std::string_view unit) {
    // Lower case, no blanks, the micro sign (either code point) as "u".
    std::string u;
    for (size_t i = 0; i < unit.size(); ++i) {
        const char c = unit[i];
        const std::string_view rest = unit.substr(i);
        // Both micro characters take two bytes in UTF-8, hence the extra step of i.
        if (rest.substr(0, 2) == "\xC2\xB5" || rest.substr(0, 2) == "\xCE\xBC") {
            u += 'u';
            ++i;
        } else if (c != ' ' && c != '\t') {
            u += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    // A unit made only of blanks ends up here too and counts as absent.
    if (u.empty()) return {TUnit::Empty};
    if (u == "g/l" || u == "gr/l") return {TUnit::GramsPerLitre, 1, 0};
    if (u == "mg/dl" || u == "mg/100ml" || u == "mg%") return {TUnit::OtherMass, 1, 2};
    if (u == "mg/l") return {TUnit::OtherMass, 1, 3};
    if (u == "g/dl") return {TUnit::OtherMass, 10, 0};
    if (u == "cg/l") return {TUnit::OtherMass, 1, 2};
    if (u == "mmol/l" || u == "mm/l") return {TUnit::Molar, 1, 0};
    if (u == "umol/l") return {TUnit::Molar, 1, 3};
    if (u == "nmol/l") return {TUnit::Molar, 1, 6};
    return {TUnit::Unknown};
}

// Reason is filled when Storable is false and stays empty otherwise.
struct TCandidate {
    bool Storable = false;
    int Rank = 0;       // 0 g/l, 1 another mass unit, 2 converted from mmol/l
    int64_t Hundredths = 0;
    std::string Reason;
};

TCandidate ConvertValue(TRegisterField field, const std::string& value, const std::string& unit) {
    TCandidate c;
    TDecimal d;
    if (!ParseDecimal(value, d)) {
        c.Reason = "valeur « " + value + " » non numérique";
        return c;
    }
    const TUnitFactor u = UnitOf(unit);
    switch (u.Kind) {
        case TUnit::GramsPerLitre:
        case TUnit::OtherMass:
            c.Storable = true;
            c.Rank = u.Kind == TUnit::GramsPerLitre ? 0 : 1;
            c.Hundredths = Hundredths(d, u.Num, u.Pow);
            return c;
        case TUnit::Molar:
            // Only these three have a molar factor. Other fields leave the switch and get a reason
            // worded for them below, which is reached only for molar units.
            if (field == rfCT || field == rfHDL || field == rfTG) {
                c.Storable = true;
                c.Rank = 2;
                // Cholesterols: x 0.3867 (386.65 g/mol). Triglycerides: / 1.14,
                // the factor French labs print their pairs with (0.73 g/l and
                // 0.83 mmol/l); x 0.8857 (triolein) turned 0.83 into 0.74.
                c.Hundredths = field == rfTG ? Hundredths(d, 100, u.Pow, 114) : Hundredths(d, 3867, 4 + u.Pow);
                return c;
            }
            break;
        case TUnit::Empty:
            c.Reason = "unité absente";
            return c;
        case TUnit::Unknown:
            c.Reason = "unité « " + unit + " » inconnue";
            return c;
    }
    // Reached only with a molar unit on a field that has no conversion.
    if (field == rfLPA)
        c.Reason = "Lp(a) en " + unit + ", sans conversion valable en g/l (elle dépend de l'isoforme)";
    else if (field == rfAGL)
        c.Reason = "acides gras libres en " + unit + ", sans conversion en g/l";
    else
        c.Reason = "unité « " + unit + " » sans conversion en g/l pour ce dosage";
    return c;
}

// The result's value in g/l: the better of its two values.
TCandidate ConvertResult(TRegisterField field, const TResult& r) {
    TCandidate failed;
    const std::string type = UpperText(r.Type);
    // Results of these types are refused before any parsing, even if their text happens to look
    // like a number.
    if (type == "A" || type == "C") {
        const std::string shown = CollapseBlanks(r.Value[0] + " " + r.Unit[0]);
        failed.Reason = "résultat en texte (« " + shown + " »)";
        return failed;
    }
    const std::string status = UpperText(r.Status);
    // A blank status counts as validated. The check comes before the values are read, so a result
    // not yet validated is refused however good its number is.
    if (!status.empty() && status != "F" && status != "C") {
        failed.Reason = status == "R" || status == "P" ? "résultat non validé (statut " + status + ")"
                                                      : "statut « " + r.Status + " » inconnu, résultat non validé";
        return failed;
    }
    TCandidate best;
    bool have = false;
    for (int v = 0; v < 2; ++v) {
        if (r.Value[v].empty()) continue;
        TCandidate c = ConvertValue(field, r.Value[v], r.Unit[v]);
        // The first value is kept even when it fails, so its reason is the one reported if the
        // second fails too. After that only a storable value with a lower rank replaces it: 5,20
        // mmol/l followed by 2,01 g/l gives 2,01. On equal ranks the first stays.
        if (!have || (c.Storable && (!best.Storable || c.Rank < best.Rank))) best = c;
        have = true;
    }
    if (!have) failed.Reason = "valeur absente";
    return have ? best : failed;
}

std::string Describe(const TResult& r) {
    if (r.Label.empty()) return r.Code.empty() ? std::string("(sans libellé)") : r.Code;
    return r.Code.empty() ? r.Label : r.Label + " (" + r.Code + ")";
}

}  // namespace

// No bounds check: field must be below rfCount.
const TFieldInfo& FieldInfo(TRegisterField field) { return kFields[field]; }

// The value is trimmed because ParseDecimal refuses blanks; the unit needs no trimming, as UnitOf
// drops them itself.
TConvertedValue ConvertValueText(TRegisterField field, std::string_view value, std::string_view unit) {
    const TCandidate c = ConvertValue(field, std::string(Trim(value)), std::string(unit));
    return {c.Storable, c.Hundredths, c.Reason};
}

std::optional<TRegisterField> FieldByName(std::string_view name) {
    const std::string upper = UpperText(Trim(name));
    for (int f = 0; f < rfCount; ++f)
        if (upper == kFields[f].Name) return static_cast<TRegisterField>(f);
    return std::nullopt;
}

TMapping::TMapping() {
    // Parsed once, on first use, then copied into each mapping.
    static const std::vector<TRule> builtIn = ParseRules(kBuiltIn, true);
    rules_ = builtIn;
}

TMapping TMapping::WithFile(std::string_view text) {
    TMapping m;
    std::vector<TRule> own = ParseRules(text, false);
    // The practice's rules go in front, but Find tells the two sets apart by BuiltIn; position
    // only decides between rules of the same group.
    own.insert(own.end(), m.rules_.begin(), m.rules_.end());
    m.rules_ = std::move(own);
    return m;
}

const char* TMapping::BuiltInText() { return kBuiltIn; }

// The pointer returned points into rules_, so it must not outlive the mapping.
const TRule* TMapping::Find(const TMessage& message, const TResult& result) const {
    const std::string code = CodeKey(result.Code);
    const std::vector<std::string> words = Words(FoldText(result.Label));
    const TSenderKeys sender(message);
    auto pass = [&](bool builtIn, bool byCode, bool namedSender) -> const TRule* {
        for (const TRule& rule : rules_) {
            // Each pass looks at one group only: the last test skips rules for every sender when a
            // named one is wanted, and the reverse.
            if (rule.BuiltIn != builtIn || rule.ByCode != byCode || rule.Sender.empty() == namedSender) continue;
            if (!sender.Match(rule)) continue;
            // An empty result code matches nothing, since ParseRules refuses a rule with an empty
            // code.
            if (byCode ? rule.Code == code : LabelMatches(rule, words)) return &rule;
        }
        return nullptr;
    };
    // Codes come before senders: a practice's code rule for * beats its label rule naming this
    // very sender.
    for (bool byCode : {true, false})
        for (bool named : {true, false})
            if (const TRule* r = pass(false, byCode, named)) return r;
    // Placed after the practice's rules, so a practice can still map "HDL2" itself, and before
    // every built-in one, so that the HDL rule cannot take it.
    if (NamesSubFraction(words)) return nullptr;  // whatever its code
    for (bool named : {true, false})
        if (const TRule* r = pass(true, false, named)) return r;
    // The label unknown: a code of the lipid panel counts, except the two
    // that other analyses use too (thyroglobulin is TG somewhere).
    if (!code.empty() && (words.empty() || (code != "CT" && code != "TG")))
        for (bool named : {true, false})
            if (const TRule* r = pass(true, true, named)) return r;
    // MapMessage lists such a result as unknown. One labelled "Thyroglobuline" with code TG ends
    // here, as its label is present and matches no built-in rule.
    return nullptr;
}

std::string FormatHundredths(int64_t hundredths) {
    const bool negative = hundredths < 0;
    // Negating as unsigned is defined even for the lowest int64_t. The sign is printed apart
    // because the whole part may be 0: -5 gives "-0,05".
    const uint64_t a = negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu,%02llu", negative ? "-" : "", static_cast<unsigned long long>(a / 100),
                  static_cast<unsigned long long>(a % 100));
    return buf;
}

bool TMappedMessage::AnyMatched() const {
    for (const TFieldOutcome& f : Fields)
        if (f.Matched) return true;
    return false;
}

// A field can be matched without being stored; its Reason then says why.
bool TMappedMessage::AnyStored() const {
    for (const TFieldOutcome& f : Fields)
        if (f.Stored) return true;
    return false;
}

// Works in two passes: the first sorts the message's results by field, the second settles each
// field once all its candidates are known.
TMappedMessage MapMessage(const TMessage& message, const TMapping& mapping) {
    TMappedMessage out;
    struct TTaken {
        TCandidate Value;
        std::string From;
        bool Corrected;
    };
    std::array<std::vector<TTaken>, rfCount> taken;
    for (const TResult& r : message.Results) {
        const TRule* rule = mapping.Find(message, r);
        if (rule == nullptr) {
            out.Unknown.push_back(Describe(r));
            continue;
        }
        if (rule->Field < 0) {
            out.Computed.push_back(Describe(r));
            continue;
        }
        const auto field = static_cast<TRegisterField>(rule->Field);
        // Results that failed to convert are kept as well, so their field still shows as matched
        // and can report a reason.
        taken[field].push_back({ConvertResult(field, r), Describe(r), UpperText(r.Status) == "C"});
    }
    for (int f = 0; f < rfCount; ++f) {
        const auto field = static_cast<TRegisterField>(f);
        TFieldOutcome& o = out.Fields[field];
        if (taken[f].empty()) continue;
        o.Matched = true;
        const TTaken* best = nullptr;
        // The lowest rank wins and, on a tie, the earliest result in the message. The pointer
        // stays valid because the lists no longer grow in this pass.
        for (const TTaken& t : taken[f])
            if (t.Value.Storable && (best == nullptr || t.Value.Rank < best->Value.Rank)) best = &t;
        if (best == nullptr) {
            // Nothing could be converted: the first result speaks for the field.
            o.From = taken[f].front().From;
            o.Reason = taken[f].front().Value.Reason;
            continue;
        }
        o.From = best->From;
        // Two results for one field must tell the same value.
        for (const TTaken& t : taken[f]) {
            // A result that cannot be converted does not contradict the chosen one; only storable
            // values are compared.
            if (!t.Value.Storable || &t == best) continue;
            const int64_t a = best->Value.Hundredths, b = t.Value.Hundredths;
            // The tolerance is 2 % of the chosen value, and at least 0,02 g/l, to absorb rounding
            // between units. Against 2,01 the margin is 201 / 50 = 4 hundredths: 2,05 agrees, 2,06
            // does not.
            const int64_t tolerance = std::max<int64_t>(2, std::llabs(a) / 50);
            if (std::llabs(a - b) > tolerance) {
                o.Reason = "deux résultats différents (" + FormatHundredths(a) + " et " + FormatHundredths(b) +
                           " g/l)";
                break;
            }
        }
        // A reason at this point can only come from the comparison above. Neither of two
        // conflicting values is stored.
        if (!o.Reason.empty()) continue;
        const TFieldInfo& info = kFields[f];
        const int64_t h = best->Value.Hundredths;
        // Limits are inclusive: with a minimum of 10, 0,10 is kept and 0,09 refused. Negative
        // values, which ParseDecimal accepts, stop here.
        if (h < info.MinHundredths || h > info.MaxHundredths) {
            o.Reason = "valeur " + FormatHundredths(h) + " g/l hors des limites du registre (" +
                       FormatHundredths(info.MinHundredths) + " à " + FormatHundredths(info.MaxHundredths) + ")";
            continue;
        }
        o.Stored = true;
        o.Hundredths = h;
        // Follows the chosen result alone; a corrected duplicate that was not chosen does not set
        // it.
        o.Corrected = best->Corrected;
    }
    return out;
}

}  // namespace hprim
