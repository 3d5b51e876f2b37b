// Text of any bytes through the code-page layer: conversions between pages,
// UTF-8, collation, case tables, and the dBase 7 language names read from a
// table header. Nothing may crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/table/dbf_common.h"
#include "engine/table/dbf_lang.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"

namespace {
const int32_t kPages[] = {437, 620, 850, 852, 866, 874, 895, 932, 936, 1250, 1251, 1252, 1255, 10000, 0};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int32_t from = kPages[data[0] % std::size(kPages)];
    int32_t to = kPages[data[1] % std::size(kPages)];
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string out;
    platform::ConvertCodePage(from, to, text, out);
    std::vector<char> dest(text.size() + 1, '#');
    int32_t n = dbf::TranslateText(from, to, text.data(), static_cast<int32_t>(text.size()), dest.data());
    if (n != static_cast<int32_t>(text.size()) || dest.back() != '#') __builtin_trap();  // wrote past length

    std::string utf8 = platform::CodePageToUtf8(from, text);
    platform::Utf8ToCodePage(to, text);
    platform::Utf8ToCodePage(to, utf8);

    platform::TCollation coll(0x040C, from);
    size_t half = text.size() / 2;
    int c = coll.Compare(text.data(), half, text.data() + half, text.size() - half);
    int back = coll.Compare(text.data() + half, text.size() - half, text.data(), half);
    if (coll.Valid() && c != -back) __builtin_trap();  // ordering must be antisymmetric

    const uint8_t* upper = platform::UpperCaseTable(from);
    for (char ch : text) (void)upper[static_cast<uint8_t>(ch)];

    std::string name = text.substr(0, 32);
    dbf::CodePageFromLanguageName(name);
    try {
        dbf::LanguageIdFromName(name);
    } catch (const platform::EConvertError&) {
    }
    return 0;
}
