// Index keys: numeric key encoding, the three comparisons, collation and
// the key-violation error.
//
// Packed decimal key (MDX numeric keys, 12 bytes):
//   OFFSET SIZE DESCRIPTION
//   0      1    decimal exponent e + 0x34 (8 bits); value = 0.d1d2... x 10^e
//   1      1    bit 7: negative; bits 0..6: digits rounded up to even / 2 * 8 + 1
//   2      10   digits d1 d2 ..., two per byte, high half-byte first, 0-filled
// Zero has no digits: 34 01 00 ... NDX numeric keys are 8-byte doubles.
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/expr/dbf_parser.h"
#include "engine/index/dbf_idxcur_verify.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_str.h"
#include "platform/codepage.h"

namespace dbf {

namespace {

constexpr uint8_t kPackedBias = 0x34;

// digits: '1'..'9' leading, no trailing zeros; exponent as defined above.
void PutPacked(const char* digits, int count, int exponent, bool negative, uint8_t out[12]) {
    std::memset(out, 0, 12);
    if (count == 0) {
        out[0] = kPackedBias;
        out[1] = 0x01;
        return;
    }
    if (count > 20) count = 20;
    out[0] = uint8_t((exponent + kPackedBias) & 0xFF);
    out[1] = uint8_t((((count + 1) / 2) * 8 + 1) | (negative ? 0x80 : 0));
    for (int i = 0; i < count; ++i) {
        const uint8_t d = uint8_t(digits[i] - '0');
        out[2 + i / 2] |= (i & 1) ? d : uint8_t(d << 4);
    }
}

}  // namespace

void EncodePackedInt(int64_t value, uint8_t out[12]) {
    const bool negative = value < 0;
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    char digits[24];
    int count = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
    const int exponent = count;
    while (count > 0 && digits[count - 1] == '0') --count;
    PutPacked(digits, count, exponent, negative && count > 0, out);
}

void EncodePackedFloat(double value, uint8_t out[12]) {
    if (!std::isfinite(value) || value == 0.0) {
        // No digits to keep: NaN and infinities key as zero.
        PutPacked("", 0, 0, false, out);
        return;
    }
    const bool negative = value < 0;
    // 15 significant digits: d.dddddddddddddde+XXX
    char text[40];
    std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
    char digits[20];
    int count = 0;
    const char* p = text;
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') digits[count++] = *p;
    }
    const int exp10 = (*p == 'e') ? std::atoi(p + 1) : 0;
    while (count > 0 && digits[count - 1] == '0') --count;
    PutPacked(digits, count, exp10 + 1, negative && count > 0, out);
}

int ComparePacked(const uint8_t* a, const uint8_t* b) {
    const bool negA = (a[1] & 0x80) != 0;
    const bool negB = (b[1] & 0x80) != 0;
    if (negA != negB) return negA ? -1 : 1;
    int r;
    if (a[0] == b[0]) {
        r = std::memcmp(a + 2, b + 2, 8);
        r = (r > 0) - (r < 0);
    } else {
        const bool zeroA = a[0] == kPackedBias && a[1] == 0x01;
        const bool zeroB = b[0] == kPackedBias && b[1] == 0x01;
        if (zeroA) {
            r = -1;
        } else if (zeroB) {
            r = 1;
        } else {
            r = int(a[0]) - int(b[0]);
            r = (r > 0) - (r < 0);
        }
    }
    return negA ? -r : r;
}

int CompareDouble(const uint8_t* a, const uint8_t* b) {
    const double x = GetLEDouble(a);
    const double y = GetLEDouble(b);
    if (x > y) return 1;
    if (x < y) return -1;
    return 0;
}

// ---- TIndexFile key operations ---------------------------------------------

int32_t TIndexFile::KeyLength() const { return geometry_.keyLength; }

static bool NdxHeaderOwnBytes(const uint8_t* header) { return GetLE16(header + taghdr::kNdxMarker) == 0x5800; }

char TagKeyType(const uint8_t* header, bool mdx) {
    const char letter = char(header[taghdr::kKeyType]);
    if (mdx) return letter;
    // Bytes 8-11 of an NDX header are ours only with our marker at 10:
    // other programs leave them 0 or keep a key count there (xbase64), and
    // tell numeric (and date) keys by the flag at 16 alone.
    if (NdxHeaderOwnBytes(header) && (letter == 'C' || letter == 'N' || letter == 'F' || letter == 'D')) return letter;
    return GetLE16(header + taghdr::kNumericMarker) != 0 ? 'N' : 'C';
}

char TIndexFile::KeyType() const { return currentTagHeader_ ? TagKeyType(currentTagHeader_, IsMdx()) : 'C'; }

void TIndexFile::SetCollation(uint32_t locale) {
    collationLocale_ = locale;
    if (locale == BinaryCollation) {
        collationCodePage_ = tableCodePage_;
        collator_.reset();
        translationTable_.clear();
        BuildWide();
        return;
    }
    int32_t cp = platform::LocaleAnsiCodePage(locale);
    if (cp <= 0) cp = platform::GetACP();
    collationCodePage_ = cp;
    collator_ = std::make_unique<platform::TCollation>(locale, cp);
    BuildTranslation();
}

namespace {

// Key bytes -> UTF-16 through a byte table; runs of eight bytes below 0x80
// are widened as they are when the table keeps those bytes.
void DecodeKey(const char16_t* map, bool asciiPlain, const uint8_t* key, int32_t len, char16_t* out) {
    int32_t i = 0;
    if (asciiPlain) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= len; i += 16) {
            const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + i));
            if (_mm_movemask_epi8(run) != 0) {
                for (int k = 0; k < 16; ++k) out[i + k] = map[key[i + k]];
                continue;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(run, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(run, zero));
        }
#endif
        for (; i + 8 <= len; i += 8) {
            uint64_t run;
            std::memcpy(&run, key + i, sizeof run);
            if ((run & 0x8080808080808080ull) == 0) {
                for (int k = 0; k < 8; ++k) out[i + k] = char16_t(key[i + k]);
            } else {
                for (int k = 0; k < 8; ++k) out[i + k] = map[key[i + k]];
            }
        }
    }
    for (; i < len; ++i) out[i] = map[key[i]];
}

// How many leading bytes of a and b are the same ASCII bytes, counted in
// runs of sixteen (a lower bound; 0 without SSE2).
int32_t SameAsciiRuns(const uint8_t* a, const uint8_t* b, int32_t len) {
    int32_t p = 0;
#if defined(__SSE2__)
    for (; p + 16 <= len; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xFFFF || _mm_movemask_epi8(x) != 0) break;
    }
#else
    (void)a;
    (void)b;
    (void)len;
#endif
    return p;
}

bool IsDoubleByteCodePage(int32_t cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

}  // namespace

void TIndexFile::BuildTranslation() {
    // Keys are translated before every comparison: between two single-byte
    // code pages a byte table made once does it without a conversion call.
    translationTable_.clear();
    const bool plainCopy = tableCodePage_ == 0 || collationCodePage_ == 0 || tableCodePage_ == collationCodePage_;
    if (plainCopy || IsDoubleByteCodePage(tableCodePage_) || IsDoubleByteCodePage(collationCodePage_)) {
        BuildWide();
        return;
    }
    translationTable_.resize(256);
    for (int b = 0; b < 256; ++b) {
        const char in = char(b);
        char out = in;
        TranslateText(tableCodePage_, collationCodePage_, &in, 1, &out);
        translationTable_[size_t(b)] = uint8_t(out);
    }
    BuildWide();
}

void TIndexFile::BuildWide() {
    wideReady_ = false;
    userWideLength_ = -1;
    collationWide_ = collator_ ? collator_->ByteMap() : nullptr;
    if (!collationWide_) return;
    const bool samePage = tableCodePage_ == collationCodePage_ || tableCodePage_ == 0 || collationCodePage_ == 0;
    // Between two pages without a byte table (a double-byte table page) keys
    // go through TranslateKey and TCollation::Compare.
    if (!samePage && translationTable_.empty()) return;
    collationRank_ = collator_->PrimaryRanks();
    collationRankFlags_ = collator_->RankFlags();
    if (!collationRank_ || !collationRankFlags_) return;
    entryAsciiPlain_ = true;
    collationAsciiPlain_ = true;
    for (int b = 0; b < 256; ++b) {
        const uint8_t t = samePage ? uint8_t(b) : translationTable_[size_t(b)];
        entryWide_[size_t(b)] = collationWide_[t];
        entryRank_[size_t(b)] = collationRank_[t];
        entryRankFlags_[size_t(b)] = collationRankFlags_[t];
        if (b < 0x80) {
            entryAsciiPlain_ = entryAsciiPlain_ && entryWide_[size_t(b)] == char16_t(b);
            collationAsciiPlain_ = collationAsciiPlain_ && collationWide_[b] == char16_t(b);
        }
    }
    wideReady_ = true;
}

void TagOrder(const uint8_t* header, bool mdx, bool& descending, TIndexUniqueMode& unique) {
    if (!mdx && !NdxHeaderOwnBytes(header)) {
        // Another program's NDX: its keys ascend, and bytes 8-11 may be its
        // key count (xbase64), so uniqueness is read from 23.
        descending = false;
        const uint8_t marker = header[taghdr::kUniqueMarker];
        unique = marker == 0x21 ? umDistinct : marker != 0 ? umUnique : umPlain;
        return;
    }
    const uint8_t flags = header[taghdr::kFlags];
    descending = (flags & kFlagDescending) != 0;
    unique = (flags & kFlagDistinct) ? umDistinct : (flags & kFlagUnique) ? umUnique : umPlain;
}

void TIndexFile::ChooseComparators() {
    if (!currentTagHeader_) return;
    TagOrder(currentTagHeader_, IsMdx(), descending_, uniqueMode_);
}

void TIndexFile::TranslateKey(const uint8_t* source, uint8_t* destination) {
    const int32_t len = KeyLength();
    if (tableCodePage_ == collationCodePage_ || tableCodePage_ == 0 || collationCodePage_ == 0) {
        if (source != destination) std::memmove(destination, source, size_t(len));
        return;
    }
    if (!translationTable_.empty()) {
        for (int32_t i = 0; i < len; ++i) destination[i] = translationTable_[source[i]];
        return;
    }
    TranslateText(tableCodePage_, collationCodePage_, reinterpret_cast<const char*>(source), len,
                  reinterpret_cast<char*>(destination));
}

int TIndexFile::CompareCharacter(const uint8_t* a, const uint8_t* b, bool translateA) {
    const int32_t len = KeyLength();
    if (collationLocale_ == BinaryCollation) {
        for (int32_t i = 0; i < len; ++i) {
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
            if (a[i] == 0) return 0;  // both end here
        }
        return 0;
    }
    if (wideReady_) return CompareWide(a, b, translateA, len);
    const uint8_t* ta = a;
    if (translateA) {
        TranslateKey(a, translateA_);
        ta = translateA_;
    }
    TranslateKey(b, translateB_);
    if (!collator_) return 0;
    const int r = collator_->Compare(reinterpret_cast<const char*>(ta), size_t(len),
                                               reinterpret_cast<const char*>(translateB_), size_t(len));
    return r == 2 ? 0 : r;
}

namespace {

// Whether the ranks at p may not decide: the character there begins a
// contraction and the next one may continue it.
bool RankOpen(const uint8_t* flags, const uint8_t* key, int32_t p, int32_t len) {
    return (flags[key[p]] & platform::TCollation::kRankStartsContraction) && p + 1 < len &&
           (flags[key[p + 1]] & platform::TCollation::kRankMayContinue);
}

}  // namespace

int TIndexFile::CompareWide(const uint8_t* a, const uint8_t* b, bool translateA, int32_t len) {
    char16_t wideA[kKeyBufferSize];
    char16_t wideB[kKeyBufferSize];
    const char16_t* wa = wideA;
    // Where the texts first differ; when both characters there are ranked,
    // of different ranks, and no contraction begins there, those ranks
    // decide (see TCollation::PrimaryRanks).
    int32_t p = 0;
    if (translateA) {
        if (entryAsciiPlain_) p = SameAsciiRuns(a, b, len);
        for (; p < len && entryWide_[a[p]] == entryWide_[b[p]]; ++p) {
        }
        if (p == len) return 0;  // the same text
        const uint16_t ra = entryRank_[a[p]], rb = entryRank_[b[p]];
        if (ra != 0 && rb != 0 && ra != rb && !RankOpen(entryRankFlags_.data(), a, p, len) &&
            !RankOpen(entryRankFlags_.data(), b, p, len))
            return ra < rb ? -1 : 1;
        DecodeKey(entryWide_.data(), entryAsciiPlain_, a, len, wideA);
    } else {
        // The user key of a search is compared with every entry on the way.
        if (userWideLength_ != len || std::memcmp(userWideBytes_, a, size_t(len)) != 0) {
            std::memcpy(userWideBytes_, a, size_t(len));
            DecodeKey(collationWide_, collationAsciiPlain_, a, len, userWide_);
            userWideLength_ = len;
        }
        wa = userWide_;
        if (entryAsciiPlain_ && collationAsciiPlain_) p = SameAsciiRuns(a, b, len);
        for (; p < len && userWide_[p] == entryWide_[b[p]]; ++p) {
        }
        if (p == len) return 0;  // the same text
        const uint16_t ra = collationRank_[a[p]], rb = entryRank_[b[p]];
        if (ra != 0 && rb != 0 && ra != rb && !RankOpen(collationRankFlags_, a, p, len) &&
            !RankOpen(entryRankFlags_.data(), b, p, len))
            return ra < rb ? -1 : 1;
    }
    DecodeKey(entryWide_.data(), entryAsciiPlain_, b, len, wideB);
    const int r = collator_->CompareWide(wa, size_t(len), wideB, size_t(len));
    return r == 2 ? 0 : r;
}

int TIndexFile::CompareKeys(const uint8_t* a, const uint8_t* b) {
    int r;
    const char type = KeyType();
    if (type == 'C') {
        r = CompareCharacter(a, b, true);
    } else if (IsMdx() && type != 'D') {
        r = ComparePacked(a, b);
    } else {
        r = CompareDouble(a, b);
    }
    return descending_ ? -r : r;
}

int TIndexFile::CompareUserKey(const uint8_t* entryKey) {
    int r;
    const char type = KeyType();
    if (type == 'C') {
        r = CompareCharacter(UserKey, entryKey, false);
    } else if (IsMdx() && type != 'D') {
        r = ComparePacked(UserKey, entryKey);
    } else {
        r = CompareDouble(UserKey, entryKey);
    }
    return descending_ ? -r : r;
}

const uint8_t* TIndexFile::EncodeNumericKey(const void* value, int kind) {
    const char type = KeyType();
    if (type != 'C' && kind == vkDateTime) {
        // Date keys hold the Julian day (other programs' date tags).
        double v;
        std::memcpy(&v, value, sizeof v);
        PutLEDouble(doubleKeyBuffer_, std::trunc(v) + kJulianDayOf18991230);
        return doubleKeyBuffer_;
    }
    if (type != 'N' && type != 'F') return static_cast<const uint8_t*>(value);
    if (!IsMdx()) {
        double d;
        if (kind == vkInteger) {
            int32_t v;
            std::memcpy(&v, value, sizeof v);
            d = double(v);
        } else if (kind == vkLargeInt) {
            int64_t v;
            std::memcpy(&v, value, sizeof v);
            d = double(v);
        } else {
            return static_cast<const uint8_t*>(value);
        }
        PutLEDouble(doubleKeyBuffer_, d);
        return doubleKeyBuffer_;
    }
    if (kind == vkInteger) {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        EncodePackedInt(v, numericKeyBuffer_);
    } else if (kind == vkLargeInt) {
        int64_t v;
        std::memcpy(&v, value, sizeof v);
        EncodePackedInt(v, numericKeyBuffer_);
    } else {
        double v;
        std::memcpy(&v, value, sizeof v);
        EncodePackedFloat(v, numericKeyBuffer_);
    }
    return numericKeyBuffer_;
}

const uint8_t* TIndexFile::KeyFromRecord(const uint8_t* record) {
    // The key is copied into a buffer of the largest key length, zero after
    // the value: a key length in the tag header that does not match what the
    // expression gives (a damaged or foreign file) then never makes the
    // index read past the value.
    const void* value = currentParser_->ValueFromRecord(record);
    const int kind = currentParser_->ResultKind();
    const uint8_t* key = EncodeNumericKey(value, kind);
    size_t size;
    if (key == numericKeyBuffer_) {
        size = sizeof numericKeyBuffer_;
    } else if (key == doubleKeyBuffer_) {
        size = sizeof doubleKeyBuffer_;
    } else if (kind == vkString) {
        const size_t limit = size_t(std::max<int32_t>(KeyLength(), 0));
        size = currentParser_->ExpressionMode()
                   ? strnlen(reinterpret_cast<const char*>(key), limit)
                   : std::min(size_t(std::max<int32_t>(currentParser_->ResultLength(), 0)), limit);
    } else if (kind == vkInteger) {
        size = 4;
    } else if (kind == vkBoolean) {
        size = 1;
    } else {
        size = 8;  // vkLargeInt, vkFloat, vkDateTime
    }
    size = std::min(size, size_t(kMaxKeyLength));
    std::memcpy(recordKey_, key, size);
    std::memset(recordKey_ + size, 0, sizeof recordKey_ - size);
    return recordKey_;
}

std::string TIndexFile::UserKeyText() const {
    std::string key;
    // A numeric key is shown as the number it holds, not its bytes.
    if (UserKey && KeyType() != 'C') return FormatIndexKey(const_cast<TIndexFile&>(*this), UserKey);
    if (UserKey) {
        const int32_t len = KeyLength();
        for (int32_t i = 0; i < len && UserKey[i] != 0; ++i) key.push_back(char(UserKey[i]));
        while (!key.empty() && uint8_t(key.back()) <= 0x20) key.pop_back();
    }
    return key;
}

void TIndexFile::RaiseKeyViolation() {
    std::string name;
    int32_t recNo;
    std::string key;
    if (violationPending_) {
        // Found by HasKeyViolation on a tag that is no longer selected.
        name = violationName_;
        recNo = violationRecNo_;
        key = violationKey_;
        violationPending_ = false;
    } else {
        name = IsMdx() ? selectedTagName_ : ExtractFileName(FileName());
        recNo = currentLeaf_ ? currentLeaf_->CurrentRecNo() : -1;
        key = UserKeyText();
    }
    distinctOnly_ = false;
    throw EDbfError(EDbfError::ekKeyViolation,
                    platform::Format(STRING_KEY_VIOLATION, name.c_str(), recNo, key.c_str()));
}

}  // namespace dbf
