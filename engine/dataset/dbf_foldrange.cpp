#include "engine/dataset/dbf_foldrange.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dataset/dbf.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "platform/codepage.h"

namespace dbf {

void SetFoldedKeyRange(TDbf& dbf, std::string_view text) {
    TIndexFile* index = dbf.IndexFile();
    if (!index || index->KeyType() != 'C') throw EDbfError(EDbfError::ekInvalidDefinition, "The active index is no character index.");
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    const int32_t length = std::min<int32_t>(index->KeyLength(), kMaxKeyLength);

    // The text as the tag's keys hold it: in the table's code page, cut or
    // filled with blanks to the key length.
    std::vector<char> table(text.size() * 4 + 4, '\0');
    std::memcpy(table.data(), text.data(), text.size());
    const int n = dbf.Translate(table.data(), table.data(), true);
    uint8_t lower[kKeyBufferSize], upper[kKeyBufferSize];
    std::memset(lower, ' ', sizeof lower);
    std::memcpy(lower, table.data(), static_cast<size_t>(std::clamp(n, 0, length)));
    std::memcpy(upper, lower, sizeof upper);

    // The bytes of each base letter, found once.
    const int32_t codePage = index->TableCodePage() ? index->TableCodePage() : dbf.DbfFile()->CodePage();
    const uint8_t* fold = platform::FoldTable(codePage);
    std::vector<uint8_t> variants[256];
    for (int b = 0; b < 256; ++b) variants[fold[b]].push_back(static_cast<uint8_t>(b));

    uint8_t probe[kKeyBufferSize];
    for (int32_t i = 0; i < length; ++i) {
        const std::vector<uint8_t>& same = variants[fold[lower[i]]];
        if (same.size() < 2) continue;
        // Keys that differ at this place only: the variant sorting first
        // goes into the low key, the one sorting last into the high key.
        std::memcpy(probe, lower, sizeof probe);
        uint8_t first = lower[i], last = lower[i];
        for (uint8_t v : same) {
            probe[i] = v;
            uint8_t other[kKeyBufferSize];
            std::memcpy(other, probe, sizeof other);
            other[i] = first;
            if (index->CompareKeys(probe, other) < 0) first = v;
            other[i] = last;
            if (index->CompareKeys(probe, other) > 0) last = v;
        }
        lower[i] = first;
        upper[i] = last;
    }
    uint8_t low[kKeyBufferSize] = {}, high[kKeyBufferSize] = {};
    index->TranslateKey(lower, low);
    index->TranslateKey(upper, high);
    index->SetKeyRange(low, high);
}

}  // namespace dbf
