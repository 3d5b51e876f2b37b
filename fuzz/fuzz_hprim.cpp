// Any bytes as an HPRIM lab file, through the reader and the mapping to the
// register's fields; and as a practice's mapping file. Nothing may crash,
// read out of bounds or loop, and every text handed on must be UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hprim/hprim_mapping.h"
#include "hprim/hprim_reader.h"

namespace {

void CheckUtf8(const std::string& text) {
    if (!hprim::IsValidUtf8(text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const hprim::TMapping builtIn;

    const hprim::TFileContents file = hprim::ReadHprim(bytes);
    if (!file.Rejection.empty() && !file.Messages.empty()) __builtin_trap();
    for (const hprim::TMessage& m : file.Messages) {
        CheckUtf8(m.Nom);
        CheckUtf8(m.Prenom);
        CheckUtf8(m.SenderName);
        if (m.ExamDate) CheckUtf8(hprim::FormatDate(*m.ExamDate));
        const hprim::TMappedMessage mapped = hprim::MapMessage(m, builtIn);
        for (int f = 0; f < hprim::rfCount; ++f) {
            const hprim::TFieldOutcome& o = mapped.Fields[f];
            const hprim::TFieldInfo& info = hprim::FieldInfo(static_cast<hprim::TRegisterField>(f));
            if (o.Stored && (o.Hundredths < info.MinHundredths || o.Hundredths > info.MaxHundredths)) __builtin_trap();
            if (o.Matched && !o.Stored) CheckUtf8(o.Reason);
        }
    }
    CheckUtf8(hprim::FoldText(bytes));
    CheckUtf8(hprim::UpperText(bytes));

    try {
        const hprim::TMapping practice = hprim::TMapping::WithFile(bytes);
        for (const hprim::TMessage& m : file.Messages) hprim::MapMessage(m, practice);
    } catch (const hprim::TMappingError& e) {
        CheckUtf8(e.Message);
    }
    return 0;
}
