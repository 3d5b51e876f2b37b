// The reader of HPRIM Médecins lab files: a file's bytes -> its messages,
// each with the patient, the exam date, the sender and the results of its
// structured block.
//
// One message:
//
//   LINE   CONTENT (positional, unlabelled)
//   1      patient or request code at the sender (or a title: M., MME)
//   2, 3   family name, first name
//   4-6    address, "postcode city"
//   7      birth date       JJ/MM/AAAA (JJ/MM/AA, AAAA-MM-JJ also seen)
//   8, 9   NIR, the lab's file number
//   10     exam date        JJ/MM/AAAA
//   11, 12 sender, recipient: a 10-character code, then the name
//   ...    the printable report (never read for values)
//   ****LAB****             the structured block:
//   TEX|text                   a line of the report
//   RES|label|code|type|value|unit|low|high|flag|status|value2|unit2|low2|high2
//   ****FIN****             end of the message
//   ****FINFICHIER****      end of the file
//
// Leniency: any line ending (CRLF, LF, CR, CR CR LF), blank lines between
// messages, mistyped markers ("****FIN***", "**** FIN ****", lower case;
// before the block only markers of four stars count, so that a report's
// own "*** FIN ***" is text), missing trailing fields, fields with blanks
// around them, a missing FINFICHIER, comment lines ("C|...") and other
// line types in the block, RES and TEX lines cut by a mail client (the
// rest of a long line, or of a RES line that still lacks fields, is joined
// to it). What is never guessed: a message whose FIN is missing at the
// end of the file (a cut transfer) or whose block holds lines of another
// kind (a missing FIN would merge two patients) is marked faulty, and a
// file in the segment format (HPRIM Santé, first line "H|...") or with no
// structured block at all is refused as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hprim/hprim_text.h"

namespace hprim {

struct TDate {
    int Year = 0, Month = 0, Day = 0;
    bool operator==(const TDate&) const = default;
};

// JJ/MM/AAAA, JJ/MM/AA, AAAA-MM-JJ (separators / - . or blank), JJMMAAAA
// or AAAAMMJJ when only one reading is a date; a time after the date is
// ignored. A two-digit year is in the century that puts it at or before
// notAfterYear. nullopt when the text is no calendar date.
std::optional<TDate> ParseDate(std::string_view text, int notAfterYear);
// dd/mm/yyyy.
std::string FormatDate(const TDate& date);

struct TResult {
    int Line = 0;  // in the file, from 1
    std::string Label, Code, Type;
    std::string Value[2], Unit[2], Low[2], High[2];
    std::string Flag, Status;
};

struct TMessage {
    int FirstLine = 0;  // in the file, from 1
    std::string PatientCode;   // line 1
    std::string Nom, Prenom;   // lines 2 and 3, blanks collapsed
    std::string BirthText;     // line 7
    std::string Nir;           // line 8
    std::string LabFileNumber; // line 9
    std::string ExamText;      // line 10
    std::string SenderCode;    // line 11: its first 10 characters
    std::string SenderName;    // line 11: the rest
    std::string Recipient;     // line 12
    std::optional<TDate> ExamDate;
    std::optional<TDate> BirthDate;  // two-digit years before the exam year
    bool HasLabBlock = false;
    // Why the message cannot be used ("" when it can), in French.
    std::string Fault;
    std::vector<TResult> Results;
};

struct TFileContents {
    TEncoding Encoding = TEncoding::Utf8;
    // Why the whole file is refused ("" when it is read), in French.
    std::string Rejection;
    std::vector<TMessage> Messages;
};

// Bigger files, or files of more messages, are refused whole: a lab file
// of a day's results is a few hundred kilobytes.
inline constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;
inline constexpr size_t kMaxMessages = 100000;
// The refusal of a file over kMaxFileBytes, in French.
std::string TooBigReason();

// Linear in the size of bytes. maxMessages: the message cap (tests lower it).
TFileContents ReadHprim(std::string_view bytes, size_t maxMessages = kMaxMessages);

}  // namespace hprim
