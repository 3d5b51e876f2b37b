#include "hprim/hprim_reader.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace hprim {
namespace {

enum class TMarker { None, Lab, FinLab, Fin, FinFichier };

bool AsciiBlank(char c) { return c == ' ' || c == '\t'; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A marker line, matched leniently: at least two leading stars, then only
// stars, blanks and the marker's word in any case.
TMarker MarkerOf(std::string_view line) {
    size_t b = 0;
    while (b < line.size() && AsciiBlank(line[b])) ++b;
    // The length test comes first so that line[b + 1] exists. A report line with a single star,
    // such as "* voir note", stays ordinary text.
    if (line.size() < b + 2 || line[b] != '*' || line[b + 1] != '*') return TMarker::None;
    std::string word;
    for (size_t i = b; i < line.size(); ++i) {
        // Stars and blanks are dropped wherever they stand, so "** F I N *" gives FIN as well. Any
        // other character joins the word and so prevents a match.
        if (line[i] == '*' || AsciiBlank(line[i])) continue;
        word += AsciiUpper(line[i]);
        // The longest word compared below has 10 letters, so a starred title of the report is
        // given up early.
        if (word.size() > 12) return TMarker::None;
    }
    if (word == "LAB") return TMarker::Lab;
    if (word == "FINLAB") return TMarker::FinLab;
    if (word == "FIN") return TMarker::Fin;
    if (word == "FINFICHIER") return TMarker::FinFichier;
    return TMarker::None;
}

bool IsBlankLine(std::string_view line) {
    return Trim(line).empty();
}

// The text's lines. "\n", a lone "\r" and "\r...\r\n" each end a line;
// other control characters become blanks.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // A run of CRs: one line end when an LF follows it (CR CR LF),
            // else one per CR. The run is read once.
            size_t j = i;
            while (j < text.size() && text[j] == '\r') ++j;
            lines.push_back(std::move(line));
            line.clear();
            if (j < text.size() && text[j] == '\n') {
                i = j;
            } else {
                lines.resize(lines.size() + (j - i - 1));
                i = j - 1;
            }
            continue;
        }
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            continue;
        }
        line += (static_cast<uint8_t>(c) < 0x20 && c != '\t') || c == 0x7F ? ' ' : c;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// A line with n bars gives n + 1 fields, empty ones included, because fields are known by position
// only: "RES||LDLC" gives "RES", "" and "LDLC".
std::vector<std::string> SplitFields(std::string_view line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t bar = line.find('|', start);
        out.push_back(Trim(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

// The word must be passed in upper case, since only the line's letters are raised. A bar or the
// end of the line has to follow it, so "RESULTAT|" is not taken for RES.
bool StartsWithWord(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (AsciiUpper(line[i]) != word[i]) return false;
    return line.size() == word.size() || line[word.size()] == '|';
}

// "XYZ|...": a line type of the block this reader does not use ("C|" a
// comment).
bool IsOtherLineType(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && i < 6 && ((line[i] >= 'A' && line[i] <= 'Z') || (line[i] >= 'a' && line[i] <= 'z')))
        ++i;
    return i >= 1 && i < line.size() && line[i] == '|';
}

size_t LeadingStars(std::string_view line) {
    size_t b = 0;
    while (b < line.size() && AsciiBlank(line[b])) ++b;
    size_t stars = 0;
    while (b + stars < line.size() && line[b + stars] == '*') ++stars;
    return stars;
}

// A line at least this long may have been cut by a mail client wrapping
// at 72 columns; a line after it that is no line of the block is its rest.
constexpr size_t kWrapColumns = 60;

TResult ParseResult(std::string_view line, int lineNo) {
    std::vector<std::string> f = SplitFields(line);
    // Pads missing trailing fields with empty strings, so that the indexes up to 13 exist, and
    // drops anything beyond them. f[0] is the word RES itself.
    f.resize(14);
    TResult r;
    r.Line = lineNo;
    r.Label = CollapseBlanks(f[1]);
    r.Code = f[2];
    r.Type = f[3];
    r.Value[0] = f[4];
    r.Unit[0] = f[5];
    r.Low[0] = f[6];
    r.High[0] = f[7];
    r.Flag = f[8];
    r.Status = f[9];
    r.Value[1] = f[10];
    r.Unit[1] = f[11];
    r.Low[1] = f[12];
    r.High[1] = f[13];
    return r;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool ValidDate(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes days below.
    if (y < 1850 || y > 2200 || m < 1 || m > 12 || d < 1) return false;
    return d <= days[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}

// Expects digits only and has no overflow check; ParseDate passes at most four digits.
int Number(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// The first line of a message's header, among the blank lines that may
// come before its first written line: line 1 itself may be blank. The
// choice that puts dates on lines 10 and 7 wins.
size_t HeaderStart(const std::vector<std::string>& lines, size_t firstBlank, size_t firstWritten) {
    // An index past the last line counts as no date, so short files need no other check here.
    auto isDate = [&](size_t i) {
        return i < lines.size() && MarkerOf(lines[i]) == TMarker::None && ParseDate(lines[i], 9999).has_value();
    };
    size_t best = firstWritten;
    int bestScore = -1;
    const size_t lowest = firstWritten >= firstBlank + 3 ? firstWritten - 3 : firstBlank;
    // Tries firstWritten first, then up to three blank lines above it, never going above
    // firstBlank. Comparing before the decrement lets the unsigned c reach 0 without wrapping in
    // the test.
    for (size_t c = firstWritten + 1; c-- > lowest;) {
        // The exam date weighs 2 and the birth date 1. With a blank line at index 20, text from 21
        // and dates at 26 and 29, start 20 scores 3 (20 + 6, 20 + 9), while start 21 looks at 27
        // and 30 and scores 0.
        const int score = 2 * isDate(c + 9) + isDate(c + 6);
        // Strictly greater, so a tie keeps the start nearest the written line, and with no date
        // found that line itself is the start.
        if (score > bestScore) {
            bestScore = score;
            best = c;
        }
    }
    return best;
}

}  // namespace

std::optional<TDate> ParseDate(std::string_view text, int notAfterYear) {
    std::string t = Trim(text);
    std::vector<std::string> groups;
    size_t i = 0;
    while (i < t.size() && groups.size() < 3) {
        size_t j = i;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        // Each group needs at least one digit: "le 12/03/2021" and "12//2021" are no dates.
        if (j == i) return std::nullopt;
        groups.emplace_back(t.substr(i, j - i));
        if (j == t.size()) {
            i = j;
            break;
        }
        const char sep = t[j];
        // Once the date is complete, the rest is dropped: "12/03/2021 08:30" and "20210312T0830"
        // both pass, "12/03/2021x" does not.
        if (groups.size() == 3 || (groups.size() == 1 && groups[0].size() == 8)) {
            // A time or other words may follow the date after a blank.
            if (!AsciiBlank(sep) && sep != 'T') return std::nullopt;
            i = t.size();
            break;
        }
        if (sep != '/' && sep != '-' && sep != '.' && !AsciiBlank(sep)) return std::nullopt;
        i = j + 1;
    }
    auto make = [&](int y, int m, int d, bool twoDigitYear) -> std::optional<TDate> {
        // With notAfterYear 2021, "21" stays 2021, while "45" becomes 2045, which is too late, and
        // so 1945.
        if (twoDigitYear) {
            y += 2000;
            if (y > notAfterYear) y -= 100;
        }
        if (!ValidDate(y, m, d)) return std::nullopt;
        return TDate{y, m, d};
    };
    if (groups.size() == 1 && groups[0].size() == 8) {
        const std::string& g = groups[0];
        // Both orders are tried, and the year range tells them apart: "12032021" is 12/03/2021, as
        // its other reading has the year 1203. The two cannot both hold, because a year from 1850
        // to 2200 in the last four digits would be a month from 18 to 22 in the other order.
        auto dmy = make(Number(g.substr(4, 4)), Number(g.substr(2, 2)), Number(g.substr(0, 2)), false);
        auto ymd = make(Number(g.substr(0, 4)), Number(g.substr(4, 2)), Number(g.substr(6, 2)), false);
        if (dmy.has_value() != ymd.has_value()) return dmy ? dmy : ymd;
        return std::nullopt;
    }
    if (groups.size() != 3) return std::nullopt;
    const size_t a = groups[0].size(), b = groups[1].size(), c = groups[2].size();
    // The width of the groups decides the order. Four digits first mean year, month, day;
    // otherwise the day comes first, so "03/04/21" is 3 April.
    if (a == 4 && b <= 2 && c <= 2)
        return make(Number(groups[0]), Number(groups[1]), Number(groups[2]), false);
    if (a <= 2 && b <= 2 && (c == 4 || c == 2))
        return make(Number(groups[2]), Number(groups[1]), Number(groups[0]), c == 2);
    return std::nullopt;
}

std::string FormatDate(const TDate& date) {
    char buf[16];
    // The remainders bound the width of each number, so the text fits in buf.
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", date.Day % 100, date.Month % 100, date.Year % 10000);
    return buf;
}

std::string TooBigReason() {
    return "fichier trop gros (plus de " + std::to_string(kMaxFileBytes / (1024 * 1024)) +
           " Mo) : ce n'est sans doute pas un fichier du laboratoire";
}

TFileContents ReadHprim(std::string_view bytes, size_t maxMessages) {
    TFileContents file;
    if (bytes.size() > kMaxFileBytes) {
        file.Rejection = TooBigReason();
        return file;
    }
    std::optional<TEncoding> runnerUp;
    const std::string text = DecodeText(bytes, file.Encoding, &runnerUp);
    const std::vector<std::string> lines = SplitLines(text);
    // Another page read almost as well: the lines as it reads them, to tell
    // which names the choice changes.
    const std::vector<std::string> otherLines =
        runnerUp ? SplitLines(DecodeAs(bytes, *runnerUp)) : std::vector<std::string>();
    const size_t n = lines.size();

    size_t first = 0;
    while (first < n && IsBlankLine(lines[first])) ++first;
    if (first == n) {
        file.Rejection = "fichier vide";
        return file;
    }
    if (StartsWithWord(Trim(lines[first]), "H")) {
        file.Rejection = "format HPRIM Santé (lignes H|, P|, OBX|…), non pris en charge : seul le format HPRIM "
                         "Médecins (en-tête de 12 lignes et bloc ****LAB****) est lu";
        return file;
    }

    size_t i = 0;
    bool fileEnded = false;
    while (i < n && !fileEnded) {
        size_t written = i;
        while (written < n && IsBlankLine(lines[written])) ++written;
        if (written == n) break;
        const TMarker m = MarkerOf(lines[written]);
        if (m == TMarker::FinFichier) break;
        if (m == TMarker::Fin || m == TMarker::FinLab) {  // a stray end marker
            i = written + 1;
            continue;
        }
        const size_t c = m == TMarker::None ? HeaderStart(lines, i, written) : written;

        TMessage msg;
        msg.FirstLine = static_cast<int>(c) + 1;
        std::string header[12];
        size_t k = 0;
        for (; k < 12 && c + k < n && MarkerOf(lines[c + k]) == TMarker::None; ++k) header[k] = lines[c + k];
        if (k < 12) msg.Fault = "en-tête incomplet (12 lignes attendues avant le compte rendu)";
        msg.PatientCode = Trim(header[0]);
        msg.Nom = CollapseBlanks(header[1]);
        msg.Prenom = CollapseBlanks(header[2]);
        msg.BirthText = Trim(header[6]);
        msg.Nir = Trim(header[7]);
        msg.LabFileNumber = Trim(header[8]);
        msg.ExamText = Trim(header[9]);
        {
            // The sender's code fills its first 10 characters (code points).
            const std::string& s = header[10];
            size_t cut = 0;
            for (int chars = 0; cut < s.size() && chars < 10; ++chars) {
                ++cut;
                while (cut < s.size() && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80) ++cut;
            }
            msg.SenderCode = Trim(s.substr(0, cut));
            msg.SenderName = CollapseBlanks(s.substr(cut));
        }
        msg.Recipient = CollapseBlanks(header[11]);
        if (runnerUp && c + 2 < otherLines.size() && msg.Fault.empty()) {
            const std::string otherNom = CollapseBlanks(otherLines[c + 1]), otherPrenom = CollapseBlanks(otherLines[c + 2]);
            if (otherNom != msg.Nom || otherPrenom != msg.Prenom)
                msg.Fault = std::string("nom incertain : le fichier se lit en ") + EncodingName(file.Encoding) +
                            " (« " + CollapseBlanks(msg.Nom + " " + msg.Prenom) + " ») ou en " +
                            EncodingName(*runnerUp) + " (« " + CollapseBlanks(otherNom + " " + otherPrenom) +
                            " ») ; à vérifier, le laboratoire peut renvoyer le fichier en UTF-8";
        }
        msg.ExamDate = ParseDate(msg.ExamText, 2099);
        msg.BirthDate = ParseDate(msg.BirthText, msg.ExamDate ? msg.ExamDate->Year : 9999);

        bool inLab = false, ended = false;
        // A RES line is parsed once its continuation lines are in: a mail
        // client wrapping at 72 columns cuts a long line in two.
        std::string res;
        int resLine = 0;
        enum { kNone, kTex, kRes } last = kNone;
        size_t lastLength = 0;
        auto flush = [&] {
            if (!res.empty()) msg.Results.push_back(ParseResult(res, resLine));
            res.clear();
            last = kNone;
        };
        size_t j = c + k;
        for (; j < n; ++j) {
            const std::string& line = lines[j];
            const int lineNo = static_cast<int>(j) + 1;
            TMarker mk = MarkerOf(line);
            // In the report before the block, only a marker of four stars
            // ends the message: a printed report may close with "*** FIN ***".
            if ((mk == TMarker::Fin || mk == TMarker::FinFichier) && !msg.HasLabBlock && LeadingStars(line) < 4)
                mk = TMarker::None;
            if (mk != TMarker::None) flush();
            if (mk == TMarker::Lab) {
                if (msg.HasLabBlock && msg.Fault.empty())
                    msg.Fault = "second bloc ****LAB**** sans ****FIN**** avant lui (ligne " +
                                std::to_string(lineNo) + ") : deux messages seraient mêlés";
                inLab = true;
                msg.HasLabBlock = true;
                continue;
            }
            if (mk == TMarker::FinLab) {
                inLab = false;
                continue;
            }
            if (mk == TMarker::Fin || mk == TMarker::FinFichier) {
                ended = true;
                fileEnded = mk == TMarker::FinFichier;
                ++j;
                break;
            }
            if (!inLab) continue;
            const std::string t = Trim(line);
            if (t.empty()) {
                flush();
                continue;
            }
            if (StartsWithWord(t, "TEX")) {
                flush();
                last = kTex;
                lastLength = line.size();
                continue;
            }
            if (StartsWithWord(t, "RES")) {
                flush();
                res = t;
                resLine = lineNo;
                last = kRes;
                lastLength = line.size();
                continue;
            }
            if (IsOtherLineType(t)) {  // a comment (C|...) or another kind of line
                flush();
                continue;
            }
            // The rest of a line cut by the mail: after a line long enough
            // to have been cut, or holding the fields a RES line still
            // lacks. Joined with the blank the cut took, unless it fell
            // next to a field bar.
            const bool rest =
                (last != kNone && lastLength >= kWrapColumns) ||
                (last == kRes && t.find('|') != std::string::npos &&
                 std::count(res.begin(), res.end(), '|') + std::count(t.begin(), t.end(), '|') <= 13);
            if (rest) {
                if (last == kRes) res += (res.back() == '|' || t.front() == '|') ? t : " " + t;
                lastLength = line.size();
                continue;
            }
            if (msg.Fault.empty()) {
                std::string shown = t.substr(0, 40);
                while (!shown.empty() && (static_cast<uint8_t>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
                if (!shown.empty() && static_cast<uint8_t>(shown.back()) >= 0xC0) shown.pop_back();
                msg.Fault = "ligne inattendue dans le bloc ****LAB**** (ligne " + std::to_string(lineNo) + " : « " +
                            shown + (shown.size() < t.size() ? "…" : "") +
                            " »), ni TEX| ni RES| ni la suite d'une ligne coupée : un ****FIN**** manque peut-être";
            }
        }
        flush();
        i = j;
        // Lines after a message that are no header of one (no exam date on
        // line 10) and hold no block: mail text, a signature. Ignored.
        if (!msg.HasLabBlock && !msg.ExamDate) continue;
        if (!ended && msg.Fault.empty())
            msg.Fault = "message incomplet : le fichier se termine sans ****FIN**** (transfert interrompu ?)";
        if (!msg.HasLabBlock && msg.Fault.empty())
            msg.Fault = "pas de bloc ****LAB**** : compte rendu en texte seul, les valeurs ne sont pas lues dans le texte";
        if (file.Messages.size() == maxMessages) {
            file.Messages.clear();
            file.Rejection = "plus de " + std::to_string(maxMessages) +
                             " messages dans un seul fichier : fichier refusé, rien n'a été importé";
            return file;
        }
        file.Messages.push_back(std::move(msg));
    }

    bool anyLab = false;
    for (const TMessage& msg : file.Messages) anyLab = anyLab || msg.HasLabBlock;
    if (!anyLab) {
        file.Messages.clear();
        file.Rejection = "aucun bloc ****LAB**** : compte rendu en texte seul, les valeurs ne sont pas lues dans le texte";
    }
    return file;
}

}  // namespace hprim
