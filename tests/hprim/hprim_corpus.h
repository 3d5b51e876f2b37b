// The synthetic lab files of the HPRIM tests (invented patients and labs
// only): a message builder, and the bytes of a text in each encoding and
// line ending labs use.
#pragma once

#include <string>
#include <vector>

namespace hprimtest {

struct Header {
    std::string Code = "0000123456";
    std::string Nom = "DURAND";
    std::string Prenom = "Marie";
    std::string Birth = "14/07/1961";
    std::string Exam = "03/11/2026";
    std::string Sender = "LABEX      LABORATOIRE EXEMPLE";
    std::string FileNumber = "2611030042";
};

// One message (UTF-8, LF): the 12 header lines, a line of report, the LAB
// block with these lines, and the end marker ("" for none).
std::string Message(const Header& h, const std::vector<std::string>& lab, const std::string& end = "****FIN****");

// The usual panel of a message: CT 2.31, HDL 0.58, TG 1.12 (g/l first,
// mmol/l second), LDL computed, ApoA1 1.62, ApoB 0.98.
std::vector<std::string> Panel();

enum class Ending { CRLF, LF, CR, CRCRLF };
enum class Bytes { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows1252, Cp850, MacRoman };

// The UTF-8 text (LF line ends) in that encoding and line ending.
std::string Encode(const std::string& utf8, Bytes encoding, Ending ending = Ending::CRLF);

}  // namespace hprimtest
