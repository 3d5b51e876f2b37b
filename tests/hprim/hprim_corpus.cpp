/*
 * Makes HPRIM test files in two steps: a message is first put together as UTF-8 text with LF line
 * ends, then Encode turns that text into the bytes of one encoding and line ending. Encode changes
 * the line ends while the text is still UTF-8 and converts the characters afterwards, so the ends
 * are encoded along with the rest. Nothing is kept between calls.
 */
#include "tests/hprim/hprim_corpus.h"

#include <unicode/ustring.h>

#include "platform/codepage.h"

namespace hprimtest {

std::string Message(const Header& h, const std::vector<std::string>& lab, const std::string& end) {
    std::string m = h.Code + "\n" + h.Nom + "\n" + h.Prenom + "\n1 RUE DE L'EXEMPLE\n\n00000 VILLE-FICTIVE\n" +
                    h.Birth + "\n\n" + h.FileNumber + "\n" + h.Exam + "\n" + h.Sender +
                    "\nMEDEX      DR EXEMPLE Paul\n\nBILAN LIPIDIQUE - prélevé le " + h.Exam + "\n****LAB****\n";
    for (const std::string& line : lab) m += line + "\n";
    if (!end.empty()) m += end + "\n";
    return m;
}

std::vector<std::string> Panel() {
    return {
        "TEX|BILAN LIPIDIQUE",
        "RES|CHOLESTEROL TOTAL|CT|N|2.31|g/l||2.00|H|F|5.97|mmol/l||5.17",
        "RES|CHOLESTEROL HDL|HDL|N|0.58|g/l|0.40||N|F|1.50|mmol/l|1.03|",
        "RES|TRIGLYCERIDES|TG|N|1.12|g/l|0.35|1.50|N|F|1.26|mmol/l|0.40|1.69",
        "RES|LDL CALCULE|LDLC|N|1.50|g/l||1.60|N|F|3.88|mmol/l||4.14",
        "RES|APOLIPOPROTEINE A1|APOA1|N|1.62|g/l|1.20|1.76|N|F",
        "RES|APOLIPOPROTEINE B|APOB|N|0.98|g/l|0.60|1.17|N|F",
    };
}

std::string Encode(const std::string& utf8, Bytes encoding, Ending ending) {
    std::string text;
    const char* eol = ending == Ending::CRLF ? "\r\n" : ending == Ending::LF ? "\n" : ending == Ending::CR ? "\r" : "\r\r\n";
    for (char c : utf8) {
        if (c == '\n') text += eol;
        else text += c;
    }
    auto utf16 = [&](bool big) {
        // UTF-8 never has fewer bytes than UTF-16 has units ('é' is 2 bytes, 1 unit), so this size
        // is enough, with one unit for the terminator; length then gives the real size.
        std::u16string units(text.size() + 1, u'\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length,
                      text.data(), static_cast<int32_t>(text.size()), &status);
        units.resize(static_cast<size_t>(length));
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        // Each unit is split by shifting, so the byte order does not depend on the machine.
        for (char16_t u : units) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += big ? hi : lo;
            out += big ? lo : hi;
        }
        return out;
    };
    switch (encoding) {
        case Bytes::Utf8: return text;
        case Bytes::Utf8Bom: return "\xEF\xBB\xBF" + text;
        case Bytes::Utf16LE: return utf16(false);
        case Bytes::Utf16BE: return utf16(true);
        case Bytes::Windows1252: return platform::Utf8ToCodePage(1252, text);
        case Bytes::Cp850: return platform::Utf8ToCodePage(850, text);
        case Bytes::MacRoman: return platform::Utf8ToCodePage(10000, text);
    }
    return text;
}

}  // namespace hprimtest
