// Text of HPRIM files: recognising the encoding a lab used and bringing
// the text to UTF-8, and the few Unicode operations the reader and the
// mapping need (trimming, upper case, comparison without accents).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hprim {

enum class TEncoding : uint8_t {
    Utf8,         // valid UTF-8 without BOM (plain ASCII included)
    Utf8Bom,
    Utf16LE,      // with its BOM
    Utf16BE,      // with its BOM
    Windows1252,  // also ISO-8859-1
    Cp850,
    MacRoman,
};

// "UTF-8", "Windows-1252", ...
const char* EncodingName(TEncoding encoding);

// The file's text in UTF-8. A BOM decides; else valid UTF-8 is UTF-8; else
// the single-byte code page under which the bytes above 127 read as the
// most French letters in their places (each letter weighed with its
// neighbours: case, "à" inside a word, signs between letters; Windows-1252
// on a tie). runnerUp, when given, receives another page that read almost
// as well (the text too short to tell them apart), else nullopt. Bytes
// that cannot be decoded become U+FFFD.
std::string DecodeText(std::string_view bytes, TEncoding& encoding, std::optional<TEncoding>* runnerUp = nullptr);
// The bytes read in a single-byte encoding (DecodeText for the others).
std::string DecodeAs(std::string_view bytes, TEncoding encoding);

bool IsValidUtf8(std::string_view text);

// Without leading and trailing blanks (space, tab, no-break space).
std::string Trim(std::string_view text);
// Runs of blanks inside become one space; trimmed.
std::string CollapseBlanks(std::string_view text);
// Upper case letter by letter (simple case mapping, as a text box that
// upper-cases what is typed).
std::string UpperText(std::string_view utf8);
// One character without its accents ("Ś" -> "S", "é" -> "e"); the
// character itself when it has none.
std::string BaseLetter(std::string_view utf8Char);
// For comparisons: accents removed, upper case, every run of characters
// other than letters and digits one space, trimmed ("Cholestérol  total :"
// -> "CHOLESTEROL TOTAL", "Lp(a)" -> "LP A").
std::string FoldText(std::string_view utf8);

}  // namespace hprim
