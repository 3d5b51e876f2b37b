/*
 * Splits and rebuilds file paths, compares names without regard to case, builds write errors and
 * translates text between code pages. The path functions share one separator search, and replacing
 * an extension cuts off exactly what the extension lookup finds. Strings come back as new values,
 * while the translation writes into the caller's buffer.
 */
#include "engine/table/dbf_common.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/table/dbf_str.h"
#include "platform/codepage.h"

namespace dbf {

namespace {
size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }
}  // namespace

std::string ExtractFileExt(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t sep = LastSeparator(path);
    // A dot before the last separator belongs to a directory: in "data.v1/table" the dot is at 4
    // and the separator at 7, so there is no extension.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string();
    return path.substr(dot);
}

std::string ExtractFileName(const std::string& path) {
    size_t sep = LastSeparator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string ExtractFilePath(const std::string& path) {
    size_t sep = LastSeparator(path);
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    std::string ext0 = ExtractFileExt(path);
    // The extension found is a suffix of path, so cutting by length is exact: "dir/T.DBF" keeps 9
    // - 4 = 5 characters, "dir/T".
    return path.substr(0, path.size() - ext0.size()) + ext;
}

bool SameText(const std::string& a, const std::string& b) {
    // Equal sizes also keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string UpperAscii(std::string s) {
    // The cast matters for bytes above 127: std::toupper is undefined for a negative char other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

EDbfWriteError WriteFailure(bool indexFailed) {
    return indexFailed ? EDbfWriteError(EDbfError::ekIndexWriteFailed, STRING_WRITE_INDEX_ERROR)
                       : EDbfWriteError(EDbfError::ekWriteFailed, STRING_WRITE_ERROR);
}

int32_t TranslateText(int32_t from, int32_t to, const char* src, int32_t length, char* dest) {
    if (length < 0) length = static_cast<int32_t>(std::strlen(src));
    if (length == 0) return 0;
    int32_t oem = platform::GetOEMCP(), ansi = platform::GetACP();
    if (from == oem && to == ansi && from != to) {
        platform::OemToAnsi(src, dest, static_cast<size_t>(length));
    } else if (from == ansi && to == oem && from != to) {
        platform::AnsiToOem(src, dest, static_cast<size_t>(length));
    } else if (from != to) {
        // Converted apart from dest, so src and dest may be the same buffer and a longer result is
        // cut to length bytes.
        std::string out;
        // An uninstalled page leaves dest as it was, as the system does.
        if (platform::ConvertCodePage(from, to, std::string_view(src, static_cast<size_t>(length)), out))
            std::memcpy(dest, out.data(), std::min(out.size(), static_cast<size_t>(length)));
    } else if (src != dest) {
        // The two ranges may overlap, which memcpy would not allow.
        std::memmove(dest, src, static_cast<size_t>(length));
    }
    return length;
}

}  // namespace dbf
