/*
 * Turns the messages of HPRIM lab files into records of a dBase register and sorts the files read
 * into subfolders with a French note beside each. ImportFolder takes a lock file, lists and sorts
 * the files and passes their bytes to ImportBytes, which parses them and calls ImportMessage for
 * one message after another. ImportMessage validates and maps the message, then searches for the
 * same examination and appends, updates, skips or rejects under one register lock. Names go to the
 * table in the program's code page while reports stay UTF-8, and values are compared as whole
 * hundredths. Once stop_ holds a write error, later messages are refused and ImportFolder takes no
 * further file.
 */
#include "hprim/hprim_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/dataset/dbf.h"
#include "engine/dataset/dbf_foldrange.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace hprim {


namespace {

// The dataset takes and returns text in the program's code page, whereas messages, notes and
// reports are UTF-8. Text must cross here exactly once in each direction: converting twice would
// garble accented letters.
std::string ToAnsi(std::string_view utf8) { return platform::Utf8ToCodePage(platform::GetACP(), utf8); }
std::string FromAnsi(std::string_view ansi) { return platform::CodePageToUtf8(platform::GetACP(), ansi); }

// Whether a character survives the program's code page and the table's.
bool Fits(std::string_view utf8Char, int32_t tablePage) {
    // The test is a round trip: a character the page lacks comes back as something else, so the
    // comparison fails. Code page 850 has no Œ, for example, although 1252 has it, so both pages
    // must pass. Page 0 stands for a table whose page is unknown and is skipped.
    for (int32_t page : {platform::GetACP(), tablePage})
        if (page != 0 && platform::CodePageToUtf8(page, platform::Utf8ToCodePage(page, utf8Char)) != utf8Char)
            return false;
    return true;
}

// The text with each character that the code pages lack replaced by its
// nearest letters (Œ -> OE, Ł -> L, a typographic apostrophe -> '), the
// others kept; replaced tells whether any was.
std::string NearestLetters(const std::string& utf8, int32_t tablePage, bool& replaced) {
    // These are letters and signs that get a chosen spelling, some of them longer than one
    // character; NearestLetters turns to BaseLetter just for characters missing here. The texts
    // are UTF-8 literals compared byte for byte, so this source must stay saved and compiled as
    // UTF-8.
    static const std::pair<const char*, const char*> kNearest[] = {
        {"Œ", "OE"}, {"œ", "oe"}, {"Æ", "AE"}, {"æ", "ae"}, {"Ł", "L"},  {"ł", "l"},   {"Ø", "O"},  {"ø", "o"},
        {"ß", "ss"}, {"’", "'"},  {"‘", "'"},  {"‚", "'"},  {"ʼ", "'"},  {"“", "\""}, {"”", "\""}, {"–", "-"},
        {"—", "-"},  {"Đ", "D"},  {"đ", "d"},  {"ı", "i"},  {"…", "..."}};
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        // Takes one lead byte and the continuation bytes (10xxxxxx) after it, so a character is
        // never split between two replacements. A one-byte piece, ASCII or a stray byte, is kept
        // without a test.
        size_t n = 1;
        while (i + n < utf8.size() && (static_cast<uint8_t>(utf8[i + n]) & 0xC0) == 0x80) ++n;
        const std::string c = utf8.substr(i, n);
        i += n;
        if (n == 1 || Fits(c, tablePage)) {
            out += c;
            continue;
        }
        // Only ever set to true, never cleared: the caller passes one flag through several calls
        // and learns whether any of them replaced something.
        replaced = true;
        std::string near;
        for (const auto& [from, to] : kNearest)
            if (c == from) near = to;
        if (near.empty()) {
            near = BaseLetter(c);  // "Ś" -> "S"
            if (!Fits(near, tablePage)) near = "?";
        }
        out += near;
    }
    return out;
}

// The sex a title on header line 1 gives, as the window's choice box
// spells it; "" when there is none.
std::string SexFromTitle(std::string_view code) {
    // The comparison is on the folded title, so case and accents in the file do not matter. An
    // unlisted title gives "", and ImportMessage then leaves SEXE unset rather than guess.
    const std::string t = FoldText(code);
    if (t == "M" || t == "MR" || t == "MONSIEUR") return "Masculin";
    if (t == "MME" || t == "MLLE" || t == "MELLE" || t == "MADAME" || t == "MADEMOISELLE") return "Féminin";
    return "";
}

// The label that opens each report line. It is also built for messages about to be rejected, so
// nothing is assumed present: a missing name gets a placeholder, and an unreadable examination
// date is quoted as the file wrote it.
std::string Patient(const TMessage& m) {
    std::string who = CollapseBlanks(UpperText(m.Nom) + " " + m.Prenom);
    if (who.empty()) who = "(patient sans nom)";
    if (m.BirthDate) who += ", naissance " + FormatDate(*m.BirthDate);
    who += ", examen du " + (m.ExamDate ? FormatDate(*m.ExamDate) : "« " + m.ExamText + " »");
    return who;
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& s : items) {
        // The separator depends on out being non-empty, not on the position, so empty items at the
        // front add none: {"", "a"} gives "a".
        if (!out.empty()) out += separator;
        out += s;
    }
    return out;
}

// " Enregistrés : CT 2,31 ; HDL 0,58. Vides : LPA (…). Absents du fichier :
// PHOSLDL, AGL. …"
std::string FieldDetails(const TMappedMessage& mapped, const std::string& birthNote) {
    // Each register field lands in exactly one list: stored with its value, matched but not
    // storable with the reason, or not in the file. Every section starts with a space and ends
    // with a full stop, so the result can be appended to a finished sentence, and it is empty when
    // there is nothing to tell.
    std::vector<std::string> stored, empty, absent;
    for (int f = 0; f < rfCount; ++f) {
        const TFieldOutcome& o = mapped.Fields[f];
        const char* name = FieldInfo(static_cast<TRegisterField>(f)).Name;
        if (o.Stored)
            stored.push_back(std::string(name) + " " + FormatHundredths(o.Hundredths));
        else if (o.Matched)
            empty.push_back(std::string(name) + " : " + o.Reason);
        else
            absent.push_back(name);
    }
    std::string out;
    if (!stored.empty()) out += " Enregistrés : " + Join(stored, " ; ") + ".";
    if (!empty.empty()) out += " Vides : " + Join(empty, " ; ") + ".";
    if (!absent.empty()) out += " Absents du fichier : " + Join(absent, ", ") + ".";
    if (!mapped.Computed.empty()) out += " Non repris (valeurs calculées) : " + Join(mapped.Computed, " ; ") + ".";
    if (!mapped.Unknown.empty()) out += " Non reconnus : " + Join(mapped.Unknown, " ; ") + ".";
    if (!birthNote.empty()) out += " " + birthNote;
    return out;
}

std::string MemoLine(const TMessage& m, const std::string& fileName, const TDate& today) {
    std::string lab;
    if (!m.SenderName.empty() && !m.SenderCode.empty())
        lab = m.SenderName + " (" + m.SenderCode + ")";
    else
        lab = m.SenderName.empty() ? m.SenderCode : m.SenderName;
    // This wording is also a storage format. MemoLabFileNumber later reads the number back by
    // looking for "Importé le ", ", dossier " and the final full stop, so changing any of them
    // here alone would make FindExisting lose the lab numbers of stored records.
    std::string line = "Importé le " + FormatDate(today) + " du fichier HPRIM « " + fileName + " »";
    line += lab.empty() ? std::string(", laboratoire non nommé") : ", laboratoire " + lab;
    if (!m.LabFileNumber.empty()) line += ", dossier " + m.LabFileNumber;
    return line + ".";
}

// The lab file number MemoLine wrote into a record's memo ("" for none).
std::string MemoLabFileNumber(const std::string& memo) {
    const size_t imported = memo.find("Importé le ");
    if (imported == std::string::npos) return "";
    // Reads just the line that begins at the first "Importé le "; min() turns npos into the end of
    // the memo when no line break follows. Lines added by later corrections begin differently and
    // do not change the number found.
    const size_t eol = std::min(memo.find_first_of("\r\n", imported), memo.size());
    const std::string line = memo.substr(imported, eol - imported);
    // The last match is taken because the file name, which comes earlier in the line, could
    // contain the same words. The 10 skipped below is the length of ", dossier ", and the one full
    // stop removed is the one MemoLine adds.
    const size_t at = line.rfind(", dossier ");
    if (at == std::string::npos) return "";
    std::string number = line.substr(at + 10);
    if (!number.empty() && number.back() == '.') number.pop_back();
    return number;
}

// Folded (case and accents ignored) key of a name in the program's code page.
std::string FoldKey(std::string_view ansi) {
    const uint8_t* fold = platform::FoldTable(platform::GetACP());
    std::string out;
    bool blank = false;
    for (char c : ansi) {
        if (c == ' ') {
            // A space is only remembered, and written when another character follows. Leading and
            // trailing spaces therefore vanish and inner runs shrink to one: "  Le  Goff " gives
            // the key of "Le Goff".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        // The cast to uint8_t matters: where char is signed, an accented letter is negative and
        // would index before the table.
        out += static_cast<char>(fold[static_cast<uint8_t>(c)]);
    }
    return out;
}

// Tells a failing disk or index from a record the register merely refuses. The pointer form of
// dynamic_cast gives null for other exception types instead of throwing, and those count as
// refusals.
bool IsWriteFailure(const std::exception& e) {
    const auto* error = dynamic_cast<const dbf::EDbfError*>(&e);
    return error != nullptr &&
           (error->Kind() == dbf::EDbfError::ekWriteFailed || error->Kind() == dbf::EDbfError::ekIndexWriteFailed);
}

// The search-then-append lock of the register held for one message.
class TSearchAppendHold {
public:
    // With take false the pointer is null and both constructor and destructor do nothing, which is
    // how a dry run goes without the lock. Otherwise the destructor unlocks on each way out of
    // ImportMessage, early returns included. Copying is deleted because a copy would unlock a
    // second time.
    TSearchAppendHold(dbf::TDbf& t, bool take) : t_(take ? &t : nullptr) {
        if (t_) t_->LockSearchAppend();
    }
    ~TSearchAppendHold() {
        if (t_) t_->UnlockSearchAppend();
    }
    TSearchAppendHold(const TSearchAppendHold&) = delete;
    TSearchAppendHold& operator=(const TSearchAppendHold&) = delete;

private:
    dbf::TDbf* t_;
};

}  // namespace

// One rejected message is enough to reject the whole file, even if its other messages were stored.
// MoveFailure counts too, but ImportFolder sets it after choosing the subfolder, so it affects the
// summary and not that choice.
bool TFileReport::Rejected() const {
    if (!Rejection.empty() || !MoveFailure.empty()) return true;
    for (const TMessageReport& m : Messages)
        if (m.Outcome == TOutcome::Rejected) return true;
    return false;
}

std::string TFileReport::Reasons() const {
    // A file refused as a whole has a single reason, which stands alone; otherwise the reasons of
    // the rejected messages are listed, followed by the failed move if there was one.
    if (!Rejection.empty()) return Rejection;
    std::vector<std::string> reasons;
    for (const TMessageReport& m : Messages)
        if (m.Outcome == TOutcome::Rejected) reasons.push_back(m.Reason);
    if (!MoveFailure.empty()) reasons.push_back(MoveFailure);
    return Join(reasons, " ; ");
}

TRegisterImport::TRegisterImport(const std::string& tablePath, TMapping mapping, TImportOptions options)
    : mapping_(std::move(mapping)), options_(options), table_(std::make_unique<dbf::TDbf>()) {
    dbf::TDbf& t = *table_;
    t.SetFilePath(platform::JoinPath(platform::AbsolutePath(platform::FolderOf(tablePath)), ""));
    t.SetTableName(platform::NameOf(tablePath));
    t.SetUseFloatFields(true);
    // A dry run opens the table read-only and does not ask for NOMINDEX. The search then uses the
    // index only if the opened table lists it by itself, and otherwise reads all records.
    t.SetReadOnly(options_.DryRun);
    if (!options_.DryRun) t.IndexDefs().Add("NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression});
    // The columns the window binds, so that a table of another shape is
    // refused by the open with the dataset's own message.
    t.AddField<dbf::TStringField>("NOM", 100);
    t.AddField<dbf::TStringField>("PRENOM", 150);
    t.AddField<dbf::TStringField>("NAISSANCE", 10);
    t.AddField<dbf::TStringField>("EXAMEN", 10);
    for (int f = 0; f < rfCount; ++f) t.AddField<dbf::TFloatField>(FieldInfo(static_cast<TRegisterField>(f)).Name);
    t.AddField<dbf::TStringField>("SEXE", 50);
    t.AddField<dbf::TBlobField>("MEMOLDL", dbf::ftMemo);
    t.Open();
    // indexed_ is decided after Open, from the definitions the table then has. It chooses between
    // the key range and the full scan in FindExisting, both of which apply the same check to a
    // record.
    if (t.IndexDefs().GetIndexByName("NOMINDEX") != nullptr) {
        t.SetIndexName("NOMINDEX");
        indexed_ = true;
    }
}

// An exception leaving a destructor would end the program, so a failing Close is swallowed here;
// write errors are meant to be noticed earlier, through StopOnWriteError after each Post.
TRegisterImport::~TRegisterImport() {
    try {
        table_->Close();
    } catch (...) {
    }
}

bool TRegisterImport::SameExamination(const TIdentity& known, const TIdentity& who) const {
    const int32_t cp = platform::GetACP();
    if (!platform::SameFoldedText(cp, known.Nom, who.Nom) || !platform::SameFoldedText(cp, known.Prenom, who.Prenom))
        return false;
    if (!(known.Exam == who.Exam)) return false;
    // A birth date separates two patients only when both sides have one, and the lab number below
    // works the same way. Matching is therefore not transitive: a record without a number matches
    // both "A1" and "A2", which do not match each other. That is why FindExisting gathers all
    // candidates before it chooses.
    if (known.Birth && who.Birth && !(*known.Birth == *who.Birth)) return false;
    // Two requests of one day are two examinations when the lab numbered
    // them apart.
    return known.LabFileNumber.empty() || who.LabFileNumber.empty() || known.LabFileNumber == who.LabFileNumber;
}

std::optional<TRegisterImport::TIdentity> TRegisterImport::FindExisting(const TIdentity& who) {
    std::vector<TIdentity> found;
    auto keep = [&](const TIdentity& known) {
        if (SameExamination(known, who)) found.push_back(known);
    };
    dbf::TDbf& t = *table_;
    dbf::TField& nom = t.FieldByName("NOM");
    dbf::TField& prenom = t.FieldByName("PRENOM");
    dbf::TField& naissance = t.FieldByName("NAISSANCE");
    dbf::TField& examen = t.FieldByName("EXAMEN");
    dbf::TField& memo = t.FieldByName("MEMOLDL");
    const int32_t cp = platform::GetACP();
    auto check = [&]() {
        // The name and then the date are compared first, so the memo and the values are read just
        // for likely records. A record whose examination date cannot be parsed can never match.
        if (!platform::SameFoldedText(cp, nom.AsString(), who.Nom)) return;
        const std::optional<TDate> exam = ParseDate(FromAnsi(examen.AsString()), 2099);
        if (!exam || !(*exam == who.Exam)) return;
        TIdentity known;
        known.Nom = nom.AsString();
        known.Prenom = prenom.AsString();
        known.Birth = ParseDate(FromAnsi(naissance.AsString()), who.Exam.Year);
        known.Exam = *exam;
        known.LabFileNumber = MemoLabFileNumber(FromAnsi(memo.AsString()));
        for (int f = 0; f < rfCount; ++f) {
            const dbf::TField& v = t.FieldByName(FieldInfo(static_cast<TRegisterField>(f)).Name);
            // Rounding brings the float back to the exact hundredth: 0.29 * 100 gives
            // 28.999999999999996, which truncation would turn into 28 and report as a conflict. A
            // null field leaves Values[f] empty, so a missing value stays distinct from a stored
            // 0.
            if (!v.IsNull()) known.Values[f] = std::llround(v.AsFloat() * 100.0);
        }
        known.RecNo = t.PhysicalRecNo();
        keep(known);
    };
    if (indexed_) {
        // Every spelling of the name lies in one range of the index.
        dbf::SetFoldedKeyRange(t, who.Nom);
        // The range limits which records the cursor shows, so it must be lifted on failure as
        // well; left in place it would hide the other patients from later work on this table.
        try {
            for (t.First(); !t.Eof(); t.Next()) check();
        } catch (...) {
            t.IndexFile()->CancelKeyRange();
            throw;
        }
        t.IndexFile()->CancelKeyRange();
    } else {
        for (t.First(); !t.Eof(); t.Next()) check();
    }
    // Read earlier in this run (a dry run stores nothing).
    if (auto it = seen_.find(SeenKey(who)); it != seen_.end())
        for (const TIdentity& s : it->second) keep(s);
    // Register records were added to found before those of seen_, so between equal candidates the
    // stored record wins. An equal lab number comes first all the same: looking for "A2" among a
    // record without a number and one with "A2" returns the second.
    if (found.empty()) return std::nullopt;
    // The one with the same lab file number, else the first.
    for (const TIdentity& k : found)
        if (!who.LabFileNumber.empty() && k.LabFileNumber == who.LabFileNumber) return k;
    return found.front();
}

TMessageReport TRegisterImport::ImportMessage(const TMessage& m, const std::string& fileName) {
    TMessageReport report;
    const std::string who = Patient(m);
    // Fills both texts of a rejection: Reason for the file's list of reasons and Line for the
    // note, the latter with optional details that bring their own leading space. It returns a copy
    // of report, so callers can return its result directly.
    auto reject = [&](const std::string& reason, const std::string& details = "") {
        report.Outcome = TOutcome::Rejected;
        report.Reason = who + " : " + reason;
        report.Line = who + " : rejeté, " + reason + "." + details;
        return report;
    };
    if (!stop_.empty()) return reject("non lu, l'import s'est arrêté sur une erreur d'écriture");
    if (!m.Fault.empty()) return reject(m.Fault);
    if (Trim(m.Nom).empty()) return reject("nom du patient absent (ligne 2 de l'en-tête)");
    // The dereferences of m.ExamDate further down rely on this check, as does the search, which
    // compares examination dates.
    if (!m.ExamDate) return reject("date d'examen absente ou illisible (ligne 10 de l'en-tête : « " + m.ExamText + " »)");

    const TMappedMessage mapped = MapMessage(m, mapping_);
    const std::string birthNote =
        !m.BirthDate && !m.BirthText.empty() ? "Date de naissance illisible (« " + m.BirthText + " ») : laissée vide." : "";
    // Two different outcomes: a message with no result for the register is Ignored and does not
    // send its file to the rejected folder, while one that has such results but none that can be
    // stored is rejected so that somebody looks at it.
    if (!mapped.AnyMatched()) {
        report.Outcome = TOutcome::Ignored;
        report.Line = who + " : ignoré, aucun résultat du bilan lipidique." + FieldDetails(mapped, "");
        return report;
    }
    if (!mapped.AnyStored()) return reject("aucune valeur enregistrable", FieldDetails(mapped, birthNote));

    TIdentity id;
    // Letters the register cannot hold become their nearest ones, said in
    // the report rather than stored as "?".
    const int32_t tablePage = table_->DbfFile() ? table_->DbfFile()->CodePage() : 0;
    bool replaced = false;
    const std::string nom = NearestLetters(UpperText(m.Nom), tablePage, replaced);
    const std::string prenom = NearestLetters(m.Prenom, tablePage, replaced);
    const std::string replacedNote =
        replaced ? " Lettres absentes du registre remplacées : « " + CollapseBlanks(UpperText(m.Nom) + " " + m.Prenom) +
                       " » enregistré « " + CollapseBlanks(nom + " " + prenom) + " »."
                 : std::string();
    // The search must use the names exactly as they would be stored, after replacement and
    // conversion. Searching with the original spelling could miss a record that an earlier import
    // wrote with replaced letters, and the examination would be appended twice.
    id.Nom = ToAnsi(nom);
    id.Prenom = ToAnsi(prenom);
    id.Birth = m.BirthDate;
    id.Exam = *m.ExamDate;
    id.LabFileNumber = m.LabFileNumber;
    for (int f = 0; f < rfCount; ++f)
        if (mapped.Fields[f].Stored) id.Values[f] = mapped.Fields[f].Hundredths;

    dbf::TDbf& t = *table_;
    // A change the register refused is dropped; a write failure also stops
    // the import after this message.
    auto refused = [&](const std::exception& e, const std::string& what) {
        // Cancel may itself fail after a failed write; that second exception is dropped so the
        // report keeps the original cause. The refusal becomes a rejected message instead of an
        // exception, and the messages after it are still tried unless the failure was one of
        // writing.
        try {
            t.Cancel();
        } catch (...) {
        }
        if (IsWriteFailure(e) || WriteFailed()) StopAfter(e.what());
        return reject(what + " (" + e.what() + ")");
    };
    // The search and the append (or the change) as one step for every
    // workstation: two imports of one lab file store it once.
    TSearchAppendHold hold(t, !options_.DryRun);
    // Must stay after the lock above: a search made before it could miss a record another
    // workstation appends in between. The result can also come from seen_ in a dry run, in which
    // case RecNo is not above 0.
    const std::optional<TIdentity> known = FindExisting(id);
    if (known) {
        const std::string where = known->RecNo > 0 ? "déjà au registre (fiche " + std::to_string(known->RecNo) + ")"
                                                   : std::string("déjà lu plus haut dans cet import");
        // Field by field: a value the record lacks is filled (a final
        // report after a partial one), a corrected result (status C)
        // replaces the old value, any other difference is for the
        // practice to decide.
        std::vector<std::string> filled, corrected, conflicts, oldValues;
        // With CT 2,31 in the register and 2,40 in the message, the field counts as corrected if
        // its result is marked so, and as a conflict otherwise. If the register has no CT it is
        // filled, and if both agree nothing is noted. Fields the message lacks are passed over, so
        // a partial report never erases a value.
        for (int f = 0; f < rfCount; ++f) {
            if (!id.Values[f]) continue;
            const char* name = FieldInfo(static_cast<TRegisterField>(f)).Name;
            const std::string value = FormatHundredths(*id.Values[f]);
            if (!known->Values[f]) {
                filled.push_back(std::string(name) + " " + value);
            } else if (*known->Values[f] != *id.Values[f]) {
                const std::string old = FormatHundredths(*known->Values[f]);
                if (mapped.Fields[f].Corrected) {
                    corrected.push_back(std::string(name) + " " + old + " remplacé par " + value);
                    oldValues.push_back(std::string(name) + " " + old);
                } else {
                    conflicts.push_back(std::string(name) + " " + old + " au registre, " + value + " dans ce fichier");
                }
            }
        }
        // A single conflict rejects the whole message, including the fields that could have been
        // filled. Past this point the remaining differences are fills and corrections, which the
        // write loop below relies on.
        if (!conflicts.empty())
            return reject(where + " avec d'autres valeurs (" + Join(conflicts, " ; ") +
                          ") sans statut de correction : à vérifier, rien n'a été changé");
        if (filled.empty() && corrected.empty()) {
            report.Outcome = TOutcome::Duplicate;
            report.RecNo = known->RecNo;
            report.Line = who + " : doublon, " + where + ", non importé.";
            return report;
        }
        std::string change;
        if (!corrected.empty()) change += "corrigé (" + Join(corrected, " ; ") + ")";
        if (!filled.empty()) change += (change.empty() ? "complété (" : ", complété (") + Join(filled, " ; ") + ")";
        if (!options_.DryRun && known->RecNo > 0) {
            try {
                t.GotoBookmark(known->RecNo);
                t.Edit();
                // Writes just the fields that were filled or corrected; equal ones are left alone.
                // Hundredths become the decimal value here, for example 231 gives 2.31.
                for (int f = 0; f < rfCount; ++f)
                    if (id.Values[f] && !(known->Values[f] && *known->Values[f] == *id.Values[f]))
                        t.FieldByName(FieldInfo(static_cast<TRegisterField>(f)).Name)
                            .SetAsFloat(static_cast<double>(*id.Values[f]) / 100.0);
                // The memo keeps what was replaced and when.
                std::string line = (corrected.empty() ? "Complété le " : "Corrigé le ") + FormatDate(options_.Today) +
                                   " d'après le fichier HPRIM « " + fileName + " »";
                if (!m.LabFileNumber.empty()) line += ", dossier " + m.LabFileNumber;
                if (!oldValues.empty()) line += " ; valeurs remplacées : " + Join(oldValues, " ; ");
                if (!filled.empty()) line += " ; ajoutées : " + Join(filled, " ; ");
                dbf::TField& memo = t.FieldByName("MEMOLDL");
                // before already is in the program's code page, so only the new line is converted.
                // Appending after the old text keeps the first import line, and with it the lab
                // number that MemoLabFileNumber reads.
                const std::string before = memo.AsString();
                memo.SetAsString(before + (before.empty() ? "" : "\r\n") + ToAnsi(line + "."));
                t.Post();
                // Post can return without throwing although the table has recorded a write error.
                // This message then keeps its Updated outcome, and the messages after it are
                // refused.
                StopOnWriteError();
            } catch (const std::exception& e) {
                return refused(e, "le registre a refusé la modification de la fiche " + std::to_string(known->RecNo));
            }
        } else if (options_.DryRun) {
            Remember(id);
        }
        report.Outcome = TOutcome::Updated;
        report.RecNo = known->RecNo;
        report.Line = who + " : " + where + ", " + change + (options_.DryRun ? " à faire." : ".");
        return report;
    }

    if (!options_.DryRun) {
        try {
            t.Insert();
            t.FieldByName("NOM").SetAsString(id.Nom);
            t.FieldByName("PRENOM").SetAsString(id.Prenom);
            if (m.BirthDate) t.FieldByName("NAISSANCE").SetAsString(FormatDate(*m.BirthDate));
            t.FieldByName("EXAMEN").SetAsString(FormatDate(*m.ExamDate));
            for (int f = 0; f < rfCount; ++f) {
                const TFieldOutcome& o = mapped.Fields[f];
                if (o.Stored)
                    t.FieldByName(FieldInfo(static_cast<TRegisterField>(f)).Name)
                        .SetAsFloat(static_cast<double>(o.Hundredths) / 100.0);
            }
            if (const std::string sex = SexFromTitle(m.PatientCode); !sex.empty())
                t.FieldByName("SEXE").SetAsString(ToAnsi(sex));
            t.FieldByName("MEMOLDL").SetAsString(ToAnsi(MemoLine(m, fileName, options_.Today)));
            t.Post();
            // The record number is read after Post, once the new record has its place in the
            // table; the report line below quotes it.
            report.RecNo = t.PhysicalRecNo();
            StopOnWriteError();
        } catch (const std::exception& e) {
            return refused(e, "le registre a refusé la fiche");
        }
    } else {
        Remember(id);
    }
    report.Outcome = TOutcome::Imported;
    report.Line = who + (options_.DryRun ? std::string(" : à importer.")
                                         : " : importé, fiche " + std::to_string(report.RecNo) + ".") +
                  FieldDetails(mapped, birthNote) + replacedNote;
    return report;
}

// The key groups examinations by folded name and day only. First name, birth date and lab number
// are left to SameExamination, since some of them may be missing and a missing one must still
// match.
std::string TRegisterImport::SeenKey(const TIdentity& id) { return FoldKey(id.Nom) + "|" + FormatDate(id.Exam); }

void TRegisterImport::Remember(const TIdentity& id) {
    std::vector<TIdentity>& same = seen_[SeenKey(id)];
    for (TIdentity& s : same)
        if (SameExamination(s, id)) {
            // Merges the message into the remembered examination as a real import would: after CT
            // 2,31 and then HDL 0,58 the entry holds both, so a third message with either value is
            // compared with the combined state.
            for (int f = 0; f < rfCount; ++f)
                if (id.Values[f]) s.Values[f] = id.Values[f];
            return;
        }
    same.push_back(id);
}

bool TRegisterImport::WriteFailed() const {
    const dbf::TDbfFile* file = table_->DbfFile();
    return file != nullptr && file->WriteError();
}

void TRegisterImport::StopOnWriteError() {
    if (WriteFailed()) StopAfter("Write error.");
}

void TRegisterImport::StopAfter(const std::string& engineMessage) {
    // The first error is kept, since later ones are often just its consequences. The text has no
    // closing full stop because reject and SummaryText add their own.
    if (!stop_.empty()) return;
    stop_ = "écriture impossible dans le registre (" + engineMessage +
            ") : l'import s'est arrêté là. Libérez de la place sur le disque, puis vérifiez le registre "
            "(dbftool verify) et reconstruisez son index (dbftool reindex) avant d'importer à nouveau";
}

TFileReport TRegisterImport::ImportBytes(std::string_view bytes, const std::string& name,
                                         const std::function<bool()>& goOn) {
    TFileReport report;
    report.Name = name;
    const TFileContents contents = ReadHprim(bytes);
    report.Rejection = contents.Rejection;
    for (const TMessage& m : contents.Messages) {
        report.Messages.push_back(ImportMessage(m, name));
        if (goOn && !goOn()) {
            // Cancelling after the last message does not make the file incomplete: with three
            // messages, stopping after the second gives 2 < 3 and Cancelled, stopping after the
            // third gives false, and the file is then filed as usual.
            report.Cancelled = report.Messages.size() < contents.Messages.size();
            break;
        }
    }
    return report;
}

namespace {

// Why a lab file could not be read, for its report.
std::string ReadRefusal(const platform::EFOpenError& e) {
    // The system's error code decides when there is one; the reason of the exception is consulted
    // only when the code is 0.
    const int error = e.SystemError();
    if (error == EFBIG) return TooBigReason();  // refused unread
    if (error == ENOENT || (error == 0 && e.Reason() == platform::EFOpenError::frNotFound)) return "fichier introuvable";
    if (error == EACCES || (error == 0 && e.Reason() == platform::EFOpenError::frAccess))
        return "lecture refusée (droits du fichier)";
    return "lecture impossible (erreur système " + std::to_string(error) + ")";
}

}  // namespace

// Imports one file where it lies: it is neither moved nor given a note, and the folder lock is not
// taken. A file that cannot be opened or read gives a rejected report, so a caller with several
// files can go on.
TFileReport TRegisterImport::ImportFile(const std::string& path) {
    const std::string name = platform::NameOf(path);
    std::string bytes;
    try {
        bytes = platform::ReadWholeFile(path, kMaxFileBytes);
    } catch (const platform::EFOpenError& e) {
        TFileReport report;
        report.Name = name;
        report.Rejection = ReadRefusal(e);
        return report;
    }
    return ImportBytes(bytes, name);
}

std::string SummaryText(const std::vector<TFileReport>& files, bool dryRun, const std::string& stopped) {
    int imported = 0, updated = 0, duplicates = 0, ignored = 0, rejectedMessages = 0;
    std::vector<std::string> rejectedFiles;
    for (const TFileReport& f : files) {
        for (const TMessageReport& m : f.Messages) {
            // Comparisons add 0 or 1, so each message is counted under exactly one outcome.
            imported += m.Outcome == TOutcome::Imported;
            duplicates += m.Outcome == TOutcome::Duplicate;
            updated += m.Outcome == TOutcome::Updated;
            ignored += m.Outcome == TOutcome::Ignored;
            rejectedMessages += m.Outcome == TOutcome::Rejected;
        }
        if (f.Rejected()) rejectedFiles.push_back(f.Name + " (" + f.Reasons() + ")");
    }
    auto count = [](int n, const char* one, const char* many) {
        // French keeps the singular for 0 and 1, hence n > 1 and not n != 1.
        return std::to_string(n) + " " + (n > 1 ? many : one);
    };
    std::vector<std::string> parts;
    if (dryRun)
        parts.push_back(imported == 0 ? "Aucun examen à importer" : count(imported, "examen à importer", "examens à importer"));
    else
        parts.push_back(imported == 0 ? "Aucun examen importé" : count(imported, "examen importé", "examens importés"));
    if (updated)
        parts.push_back(dryRun ? count(updated, "examen à compléter ou corriger", "examens à compléter ou corriger")
                               : count(updated, "examen complété ou corrigé", "examens complétés ou corrigés"));
    if (duplicates) parts.push_back(count(duplicates, "doublon", "doublons"));
    if (ignored)
        parts.push_back(count(ignored, "message sans bilan lipidique ignoré", "messages sans bilan lipidique ignorés"));
    if (rejectedMessages) parts.push_back(count(rejectedMessages, "examen rejeté", "examens rejetés"));
    std::string text = Join(parts, ", ");
    // Files are counted separately from messages: a file with one bad message adds to both counts,
    // and a file that was imported but could not be moved is listed here with that reason.
    if (!rejectedFiles.empty())
        text += ", " + count(static_cast<int>(rejectedFiles.size()), "fichier rejeté", "fichiers rejetés") + " : " +
                Join(rejectedFiles, ", ");
    text += ".";
    if (!stopped.empty()) text += " Attention : " + stopped + ".";
    return text;
}

namespace {

// name, or "stem (2).ext"... when it or one of its notes is taken in dir.
std::string FreeName(platform::TFolder& dir, const std::string& name) {
    const std::string::size_type dot = name.rfind('.');
    // A dot in first place does not start an extension, so ".hpr" is all stem. With "a.hpr" taken
    // the next tries are "a (2).hpr" and "a (3).hpr". A leftover note of either kind also makes a
    // name taken, so that a new file is not paired with an old note.
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    std::string target = name;
    for (int n = 2; dir.Kind(target) != platform::fkMissing || dir.Kind(target + ".motif.txt") != platform::fkMissing ||
                    dir.Kind(target + ".compte-rendu.txt") != platform::fkMissing;
         ++n)
        target = stem + " (" + std::to_string(n) + ")" + extension;
    return target;
}

// The subfolder of the incoming folder, made when missing; nullptr when it
// cannot be made or opened.
std::unique_ptr<platform::TFolder> Subfolder(platform::TFolder& incoming, const std::string& name) {
    // Whether the folder could be made is judged by the open that follows. It also succeeds when
    // another program made the folder in the meantime.
    if (incoming.Kind(name) == platform::fkMissing) incoming.MakeFolder(name);
    try {
        return incoming.OpenFolder(name);
    } catch (const platform::EFOpenError&) {
        return nullptr;
    }
}

std::string FolderLinkRefusal(const std::string& path) {
    return "Le dossier « " + path +
           " » est un lien symbolique : l'import ne suit pas les liens. Supprimez ce lien ou remplacez-le par un "
           "dossier";
}

[[noreturn]] void RefuseLink(const std::string& message) { throw std::runtime_error(message); }

// The incoming folder, opened without following a link at its own name.
std::unique_ptr<platform::TFolder> OpenIncoming(const std::string& folder) {
    // The parent is opened first and the folder then by its bare name within it, which lets a link
    // at that name be recognised. A path ending in nothing, "." or ".." has no such name and is
    // opened directly.
    std::unique_ptr<platform::TFolder> above = platform::OpenFolder(platform::FolderOf(folder));
    const std::string name = platform::NameOf(folder);
    if (name.empty() || name == "." || name == "..") return platform::OpenFolder(folder);
    try {
        return above->OpenFolder(name);
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() == platform::EFOpenError::frLink) RefuseLink(IncomingFolderRefusal(folder));
        throw;
    }
}

// The longest file name the file systems take (bytes).
constexpr size_t kMaxNameBytes = 255;

// The note of a file whose name is too long for its suffix: "BEGINNING…
// (n)SUFFIX", the beginning cut at a character's boundary, n the first free
// number. "" when written, else why not (French).
std::string WriteShortNote(platform::TFolder& dir, const std::string& target, const std::string& suffix,
                           const std::string& note) {
    for (int n = 1; n < 100; ++n) {
        const std::string number = "… (" + std::to_string(n) + ")";
        // Counted in bytes: "… (1)" takes 7 because the ellipsis is 3 in UTF-8, so with
        // ".motif.txt" (10) 238 bytes of the name remain. target[keep] is the first byte dropped;
        // while it is a continuation byte the cut moves back. The index is in range because
        // callers come here only when name and suffix together exceed the limit.
        size_t keep = kMaxNameBytes - suffix.size() - number.size();
        while (keep > 0 && (static_cast<uint8_t>(target[keep]) & 0xC0) == 0x80) --keep;
        const std::string name = target.substr(0, keep) + number + suffix;
        try {
            const std::unique_ptr<platform::TFile> out =
                dir.OpenFile(name, platform::faReadWrite, platform::fsDenyNone, platform::ocCreateNew);
            if (out->WriteAt(note.data(), static_cast<int64_t>(note.size()), 0) != static_cast<int64_t>(note.size()))
                return "note « " + name + " » incomplète (écriture refusée)";
            return "";
        } catch (const platform::EFOpenError& e) {
            if (e.Reason() != platform::EFOpenError::frExists) return "note non écrite (" + std::string(e.what()) + ")";
        }
    }
    return "note non écrite (aucun nom libre)";
}

// Moves file from the incoming folder into dir under a free name and writes
// its note beside it, a new file (never through a name another user put
// there). A name taken between the search and the move or the note is
// given up for the next free one. False when the file could not be moved.
bool MoveWithNote(platform::TFolder& incoming, const std::string& file, platform::TFolder& dir,
                  const std::string& noteSuffix, const std::string& note, std::string& noteFailure) {
    // from and name track where the file is now. After the first successful rename it is in dir,
    // and a later round just renames it there; from != &incoming thus means "already moved" on the
    // ways out.
    platform::TFolder* from = &incoming;
    std::string name = file;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Starts again from the original name each round, so numbers do not pile up: a file moved
        // as "a.hpr" whose note name was taken meanwhile becomes "a (2).hpr", not "a (2) (2).hpr".
        const std::string target = FreeName(dir, file);
        if (!from->Rename(name, dir, target, false)) {
            if (dir.Kind(target) != platform::fkMissing) continue;  // taken meanwhile
            return from != &incoming;
        }
        from = &dir;
        name = target;
        // The limit applies to the note's name, not the file's: with ".compte-rendu.txt" (17
        // bytes) any file name above 238 bytes takes this way.
        if (target.size() + noteSuffix.size() > kMaxNameBytes) {
            // The file's name leaves no room for the note's suffix: the
            // note takes the name's beginning and a number of its own.
            noteFailure = WriteShortNote(dir, target, noteSuffix, note);
            return true;
        }
        try {
            const std::unique_ptr<platform::TFile> out =
                dir.OpenFile(target + noteSuffix, platform::faReadWrite, platform::fsDenyNone, platform::ocCreateNew);
            if (out->WriteAt(note.data(), static_cast<int64_t>(note.size()), 0) != static_cast<int64_t>(note.size()))
                noteFailure = "note « " + target + noteSuffix + " » incomplète (écriture refusée)";
            return true;
        } catch (const platform::EFOpenError& e) {
            // A note name taken since FreeName looked leads to another round with a new name for
            // the file and note together. Any other failure leaves the file where it is and is
            // reported through noteFailure, since the move itself succeeded.
            if (e.Reason() != platform::EFOpenError::frExists) {
                noteFailure = "note « " + target + noteSuffix + " » non écrite (" + e.what() + ")";
                return true;  // moved; the note could not be made
            }
        }
    }
    return from != &incoming;
}

}  // namespace

std::string IncomingFolderRefusal(const std::string& folder) {
    if (platform::KindOf(folder) != platform::fkLink) return std::string();
    return "Le dossier des fichiers du laboratoire « " + folder +
           " » est un lien symbolique : l'import ne suit pas les liens. Supprimez ce lien ou remplacez-le par un "
           "dossier";
}

std::vector<TFileReport> ImportFolder(TRegisterImport& import, const std::string& folder,
                                      TImportProgress* progress) {
    std::unique_ptr<platform::TFolder> incoming = OpenIncoming(folder);
    // Links where our subfolders should be are refused before anything
    // moves: a file would go, with the patients' names in its note, where
    // the link points.
    for (const char* sub : {kDoneFolder, kRejectedFolder})
        if (incoming->Kind(sub) == platform::fkLink) RefuseLink(FolderLinkRefusal(incoming->PathOf(sub)));
    // One import of a folder at a time, whichever workstation runs it: two
    // at once would read the same files and could both append a message
    // between the other's duplicate search and its append. The lock file is
    // never cut, nor opened through a link.
    std::unique_ptr<platform::TFile> lock;
    try {
        // The lock file stays open until the function returns, so the lock covers listing,
        // importing and moving. RefuseLink does not return, so lock is never null after this
        // block.
        lock = incoming->OpenFile(kLockFileName, platform::faReadWrite, platform::fsDenyNone, platform::ocOpenOrCreate);
    } catch (const platform::EFOpenError& e) {
        if (e.Reason() != platform::EFOpenError::frLink && incoming->Kind(kLockFileName) != platform::fkLink) throw;
        RefuseLink("Le fichier « " + incoming->PathOf(kLockFileName) +
                   " » est un lien symbolique : l'import ne suit pas les liens. Supprimez ce lien");
    }
    if (lock->LockRange(0, 1) != platform::lrLocked)
        throw std::runtime_error("Un autre poste importe déjà les fichiers du laboratoire de ce dossier ; "
                                 "réessayez dans un instant");
    std::vector<std::string> files;
    // Only plain files are taken: subfolders, links and names beginning with a dot are left alone.
    // Sorting makes the order of import repeatable, which matters when one file completes or
    // corrects another.
    for (const platform::TFolderEntry& e : incoming->List())
        if (!e.Name.empty() && e.Name[0] != '.' && e.Kind == platform::fkFile) files.push_back(e.Name);
    std::sort(files.begin(), files.end());
    auto readFile = [&](const std::string& file) {
        const std::unique_ptr<platform::TFile> in =
            incoming->OpenFile(file, platform::faRead, platform::fsDenyNone, platform::ocOpenExisting);
        return platform::ReadWholeFile(*in, incoming->PathOf(file), kMaxFileBytes);
    };
    // The count is read beforehand, the files being read once more as each
    // is imported: holding every file in memory would cost more than
    // reading them twice from the page cache.
    int doneMessages = 0;
    if (progress) {
        int total = 0;
        for (const std::string& file : files) {
            try {
                // A file that cannot be read adds nothing to the total, which agrees with the
                // import below, where it yields a report without messages and no progress step.
                total += static_cast<int>(ReadHprim(readFile(file)).Messages.size());
            } catch (const platform::EFOpenError&) {
            }
        }
        progress->Started(total);
    }
    bool cancelled = false;
    const std::function<bool()> goOn = [&] {
        // cancelled is kept apart from report.Cancelled because the latter stays false when the
        // user stops at a file's last message; the loop over the files needs to know in both
        // cases. progress is dereferenced without a test, so this function is handed on only when
        // progress is set.
        cancelled = !progress->Advanced(++doneMessages);
        return !cancelled;
    };
    std::unique_ptr<platform::TFolder> done, rejected;
    std::vector<TFileReport> reports;
    for (const std::string& file : files) {
        // After a write failure the files not yet read stay in the folder.
        if (!import.Stopped().empty()) break;
        // A cancel after a file's last message leaves the next one unread.
        if (cancelled) break;
        TFileReport report;
        try {
            report = import.ImportBytes(readFile(file), file, progress ? goOn : std::function<bool()>());
        } catch (const platform::EFOpenError& e) {
            report.Name = file;
            report.Rejection = ReadRefusal(e);
        }
        // A file stopped halfway stays in the incoming folder without a note. Its messages already
        // stored stay in the register, where FindExisting meets them when the file is read again.
        if (report.Cancelled) {
            reports.push_back(std::move(report));
            break;
        }
        const char* dirName = report.Rejected() ? kRejectedFolder : kDoneFolder;
        // A reference to the matching pointer, so each subfolder is opened at most once and reused
        // for later files. If opening fails the pointer stays null, this file gets a MoveFailure,
        // and the next file tries again.
        std::unique_ptr<platform::TFolder>& dir = report.Rejected() ? rejected : done;
        if (!dir) dir = Subfolder(*incoming, dirName);
        std::string note;
        if (report.Rejected()) note += "Motif du rejet : " + report.Reasons() + "\n\n";
        if (!report.Rejection.empty()) note += "Fichier rejeté : " + report.Rejection + "\n";
        for (const TMessageReport& m : report.Messages) note += m.Line + "\n";
        // The suffix must be one of the two FreeName checks, otherwise a name could be judged free
        // while its note exists. A failed move does not undo the import: the file stays in place
        // and its report says so.
        if (!dir || !MoveWithNote(*incoming, file, *dir, report.Rejected() ? ".motif.txt" : ".compte-rendu.txt", note,
                                  report.NoteFailure))
            report.MoveFailure = std::string("fichier laissé dans le dossier : déplacement impossible vers « ") +
                                 dirName + " »";
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace hprim
