// Checking an index file against its table, from the bytes of the file.
#include "engine/index/dbf_idxcur_verify.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/table/dbf_dbffile.h"
#include "platform/exceptions.h"

namespace dbf {

namespace {

using platform::Format;

// One leaf entry as found in the file (its key is kept apart, see KeyOf).
struct TLeafEntry {
    // Taken from the entry as stored; it may be out of range or repeated until CheckRecords has
    // tested it.
    int32_t recNo;
    // Page and index within it are kept so that a fault can say where the entry stands in the
    // file.
    int32_t page;
    int32_t index;
};

// Verifies one tag in one pass: Run checks the header's geometry, Walk descends the tree and
// gathers the leaf entries in tree order, and CheckRecords then compares them with the table. One
// object serves one tag, because the fault count, leaf depth and gathered entries are not reset by
// Run. The page-owner map is held by reference and outlives the object, which is how a page used
// by two tags is noticed.
class TTagVerifier {
public:
    TTagVerifier(TIndexFile& index, TIndexVerifyResult& result, std::unordered_map<int32_t, std::string>& pageOwner,
                 int64_t fileSize, int32_t nextFree)
        : index_(index),
          result_(result),
          pageOwner_(pageOwner),
          fileSize_(fileSize),
          nextFree_(nextFree),
          pageLength_(index.PageLength()),
          pageHeader_(index.PageHeaderSize()),
          entryHeader_(index.EntryHeaderSize()),
          firstPage_(index.IsMdx() ? kMdxHeaderSize / kIndexBlockSize : 1),
          mdx_(index.IsMdx()) {}

    // The index must already have this tag selected: key length, comparison and key building are
    // asked of the index, while the geometry comes from header.
    void Run(const std::string& name, const uint8_t* header);

private:
    // Lists the fault whose text text() makes, or only counts it once the
    // tag's list is full (a damaged tag can fault at every entry and record:
    // the texts nobody sees are not made).
    template <class MakeText>
    void FaultOf(MakeText&& text) {
        if (listed_ < kVerifyFaultsPerTag) {
            result_.Faults.push_back(name_ + ": " + text());
            ++listed_;
        } else {
            // Unlisted belongs to the whole result, so it adds up over the tags, while listed_
            // starts at 0 for each verifier.
            ++result_.Unlisted;
        }
    }
    void Fault(const std::string& text) {
        FaultOf([&] { return text; });
    }
    // Answers whether page may be read; reports why not.
    bool CheckPageNumber(int32_t page, const char* what);
    // Walks the subtree of page; greatest receives its greatest key (empty
    // when the subtree holds no key).
    void Walk(int32_t page, int32_t depth, std::vector<uint8_t>& greatest);
    // Checks the entry, whose key is key, against the one before it.
    void CheckLeafOrder(const TLeafEntry& entry, const uint8_t* key);
    void CheckRecords();
    std::string KeyText(const uint8_t* key) { return FormatIndexKey(index_, key); }
    // Key of entries_[i]: the keys of all entries lie end to end in keys_.
    const uint8_t* KeyOf(size_t i) const { return keys_.data() + i * size_t(keyLength_); }

    TIndexFile& index_;
    TIndexVerifyResult& result_;
    std::unordered_map<int32_t, std::string>& pageOwner_;
    const int64_t fileSize_;
    // Zero or less switches the next-free check in CheckPageNumber off.
    const int32_t nextFree_;
    const int32_t pageLength_;
    const int32_t pageHeader_;
    const int32_t entryHeader_;
    // First page number a tree page may have: past the header blocks in an MDX file, 1 in an NDX
    // file.
    const int32_t firstPage_;
    const bool mdx_;

    // Prefix of the fault texts and also the owner written into pageOwner_, so two tags of the
    // same name would be told apart by neither.
    std::string name_;
    int32_t listed_ = 0;
    int32_t keyLength_ = 0;
    int32_t entryLength_ = 0;
    int32_t keysPerPage_ = 0;
    TIndexUniqueMode unique_ = umPlain;
    // Depth of the first leaf reached, -1 until then; later leaves must lie equally deep.
    int32_t leafDepth_ = -1;
    // Runs parallel to keys_: entry i owns bytes i * keyLength_ up to (i + 1) * keyLength_ there,
    // so both must grow together.
    std::vector<TLeafEntry> entries_;
    std::vector<uint8_t> keys_;
};

bool TTagVerifier::CheckPageNumber(int32_t page, const char* what) {
    // The whole page must end within the file, not just begin there. The product is formed in 64
    // bits, as a damaged page number could overflow 32.
    if (page < firstPage_ || int64_t(page) * kIndexBlockSize + pageLength_ > fileSize_) {
        Fault(Format("%s page %d lies outside the file", what, page));
        return false;
    }
    if (nextFree_ > 0 && page >= nextFree_) {
        Fault(Format("%s page %d lies at or beyond the next free page %d", what, page, nextFree_));
        // Still readable; a later page allocation would overwrite it.
    }
    // emplace leaves an existing owner in place, so fresh is false when the page was claimed
    // before. Refusing such a page is what ends a cycle in the tree and keeps shared subtrees from
    // being gathered twice.
    auto [it, fresh] = pageOwner_.emplace(page, name_);
    if (!fresh) {
        if (it->second == name_)
            Fault(Format("%s page %d is reached twice (a cycle or a page shared by two parents)", what, page));
        else
            Fault(Format("%s page %d also belongs to tag %s", what, page, it->second.c_str()));
        return false;
    }
    return true;
}

void TTagVerifier::Run(const std::string& name, const uint8_t* header) {
    name_ = name;
    ++result_.TagsChecked;
    const int32_t root = GetLE32s(header + taghdr::kRootPage);
    keyLength_ = GetLE16(header + taghdr::kKeyLength);
    entryLength_ = GetLE16(header + taghdr::kEntryLength);
    keysPerPage_ = GetLE16(header + taghdr::kKeysPerPage);
    bool descending = false;
    TagOrder(header, mdx_, descending, unique_);

    if (keyLength_ > kMaxKeyLength) {
        Fault(Format("key length %d is beyond %d", keyLength_, kMaxKeyLength));
        return;
    }
    // Walk relies on these bounds when it addresses entries in its page buffer. For example, with
    // a 4-byte page header, a 512-byte page and entries of 20 bytes, 25 keys need 504 bytes and
    // pass, while 26 need 524 and are refused.
    if (entryLength_ < keyLength_ + entryHeader_ || keysPerPage_ < 1 ||
        int64_t(keysPerPage_) * entryLength_ + pageHeader_ > pageLength_) {
        Fault(Format("stored geometry (key length %d, entry length %d, %d keys per page) does not fit a page",
                     keyLength_, entryLength_, keysPerPage_));
        return;
    }
    // FormatIndexKey reads as many bytes as the index's own key length says, so going on with a
    // different stored length would take keys from the wrong bytes.
    if (index_.KeyLength() != keyLength_) {
        Fault(Format("key length %d differs from the %d the index works with", keyLength_, index_.KeyLength()));
        return;
    }
    if (!CheckPageNumber(root, "root")) return;
    std::vector<uint8_t> greatest;
    Walk(root, 0, greatest);
    result_.EntriesChecked += int64_t(entries_.size());
    CheckRecords();
}

void TTagVerifier::Walk(int32_t page, int32_t depth, std::vector<uint8_t>& greatest) {
    // Cleared before anything can return early: the parent takes an empty key as nothing to
    // compare, not as a mismatch.
    greatest.clear();
    if (depth >= kMaxTreeDepth) {
        Fault(Format("page %d lies deeper than %d levels", page, kMaxTreeDepth));
        return;
    }
    // Each level needs a buffer of its own, since the parent goes on reading its entries after the
    // child's walk returns.
    std::vector<uint8_t> buf(size_t(pageLength_), 0);
    if (index_.ReadRecord(page, buf.data()) < pageLength_) {
        Fault(Format("page %d cannot be read whole", page));
        return;
    }
    const int32_t n = GetLE32s(buf.data());
    // Also keeps the entry addresses below inside the buffer, as Run has shown that keysPerPage_
    // entries fit a page.
    if (n < 0 || n > keysPerPage_) {
        Fault(Format("page %d: entry count %d is beyond the page's %d", page, n, keysPerPage_));
        return;
    }
    auto entry = [&](int32_t i) { return buf.data() + pageHeader_ + size_t(i) * size_t(entryLength_); };
    // The two formats mark inner pages differently. In an MDX page the slot after the last key
    // holds the rightmost child, so a nonzero number there means inner, and a full page counts as
    // a leaf. In an NDX page each entry starts with a child pointer, which is zero in a leaf;
    // entry 0 can be read even when n is 0.
    bool inner;
    if (mdx_)
        inner = n < keysPerPage_ && GetLE32(entry(n)) != 0;
    else
        inner = GetLE32(entry(0)) != 0;

    if (!inner) {
        if (leafDepth_ < 0)
            leafDepth_ = depth;
        else if (leafDepth_ != depth)
            Fault(Format("leaf page %d lies at depth %d, other leaves at depth %d", page, depth, leafDepth_));
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* e = entry(i);
            // The record number opens an MDX entry; in an NDX entry it follows the 4-byte child
            // pointer.
            const TLeafEntry le{mdx_ ? GetLE32s(e) : GetLE32s(e + 4), page, i};
            // Must run before the entry is appended, because it compares with the last one
            // gathered. That one may come from the preceding leaf, so the order is checked across
            // page borders too.
            CheckLeafOrder(le, e + entryHeader_);
            entries_.push_back(le);
            keys_.insert(keys_.end(), e + entryHeader_, e + entryHeader_ + keyLength_);
        }
        // A copy, not a pointer: keys_ may move when the next leaf is appended.
        if (n > 0) greatest.assign(KeyOf(entries_.size() - 1), KeyOf(entries_.size() - 1) + keyLength_);
        return;
    }

    // Inner page: n keyed entries and the rightmost pointer in entry n.
    if (int64_t(pageHeader_) + int64_t(n + 1) * entryLength_ > pageLength_) {
        // An NDX page may hold keysPerPage_ keys and still need one more slot for the pointer,
        // which Run's check does not cover. With a 4-byte header and 20-byte entries, 25 keys plus
        // the pointer entry take 524 bytes, too many for a page of 512.
        Fault(Format("inner page %d: %d entries and the rightmost pointer do not fit the page", page, n));
        return;
    }
    std::vector<uint8_t> childGreatest;
    for (int32_t i = 0; i <= n; ++i) {
        const uint8_t* e = entry(i);
        const int32_t child = GetLE32s(e);
        if (child == 0) {
            Fault(Format("inner page %d: entry %d has no child page", page, i));
            // A bad child costs its own subtree only; the remaining children are still walked.
            continue;
        }
        if (!CheckPageNumber(child, "child")) continue;
        Walk(child, depth + 1, childGreatest);
        // Entry n carries a pointer but no key, hence i < n. The keys are compared byte for byte,
        // so two that merely sort as equal still count as different.
        if (i < n && !childGreatest.empty() &&
            std::memcmp(childGreatest.data(), e + entryHeader_, size_t(keyLength_)) != 0) {
            Fault(Format("inner page %d entry %d: key '%s' differs from the greatest key '%s' of child page %d", page,
                         i, KeyText(e + entryHeader_).c_str(), KeyText(childGreatest.data()).c_str(), child));
        }
        // Children come in key order, so the last one that yielded a key supplies the greatest key
        // of this page.
        if (!childGreatest.empty()) greatest = childGreatest;
    }
}

void TTagVerifier::CheckLeafOrder(const TLeafEntry& entry, const uint8_t* key) {
    if (entries_.empty()) return;
    const TLeafEntry& prev = entries_.back();
    const uint8_t* prevKey = KeyOf(entries_.size() - 1);
    const int c = index_.CompareKeys(prevKey, key);
    if (c > 0) {
        FaultOf([&] {
            return Format("page %d entry %d: key '%s' (record %d) comes before '%s' (record %d) in the tag's order",
                          entry.page, entry.index, KeyText(key).c_str(), entry.recNo, KeyText(prevKey).c_str(),
                          prev.recNo);
        });
    } else if (c == 0 && unique_ != umPlain) {
        // Equal neighbours are allowed in a plain tag only. As equal keys stand side by side in a
        // sorted tag, looking at the previous entry is enough.
        FaultOf([&] {
            return Format("page %d entry %d: key '%s' of record %d repeats the key of record %d in a %s tag",
                          entry.page, entry.index, KeyText(key).c_str(), entry.recNo, prev.recNo,
                          unique_ == umDistinct ? "distinct" : "unique");
        });
    }
}

// Works in two passes over what Walk gathered: the first maps each record number to its entry, the
// second reads every record of the table, builds its key and compares it with the mapped entry.
// Without a table only the tree itself is verified.
void TTagVerifier::CheckRecords() {
    TDbfFile* table = index_.TableFile();
    if (!table) return;
    const int32_t count = table->RecordCount();
    // With no key bytes there is nothing to compare, so the tag is expected to be empty and the
    // records are not read.
    if (keyLength_ == 0) {
        if (!entries_.empty()) Fault(Format("a tag of key length 0 holds %zu entries", entries_.size()));
        return;
    }
    // Entry of each record, -1 when none.
    std::vector<int32_t> entryOf(size_t(count) + 1, -1);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const TLeafEntry& e = entries_[i];
        if (e.recNo < 1 || e.recNo > count) {
            FaultOf([&] {
                return Format("page %d entry %d names record %d; the table has %d records", e.page, e.index, e.recNo,
                              count);
            });
        } else if (entryOf[size_t(e.recNo)] >= 0) {
            // The first entry found keeps the record; each further one is reported against it and
            // takes no part in the key comparison below.
            const TLeafEntry& first = entries_[size_t(entryOf[size_t(e.recNo)])];
            FaultOf([&] {
                return Format("record %d has two entries (page %d entry %d and page %d entry %d)", e.recNo, first.page,
                              first.index, e.page, e.index);
            });
        } else {
            entryOf[size_t(e.recNo)] = int32_t(i);
        }
    }
    const int32_t recordSize = table->RecordSize();
    if (recordSize <= 0) return;
    std::vector<uint8_t> record(size_t(recordSize), 0);
    std::vector<uint8_t> key(size_t(keyLength_), 0);
    for (int32_t r = 1; r <= count; ++r) {
        if (table->ReadRecord(r, record.data()) < recordSize) {
            FaultOf([&] { return Format("record %d cannot be read whole", r); });
            continue;
        }
        // The first byte of a record is its deletion mark, an asterisk when deleted.
        const bool deleted = record[0] == '*';
        std::memcpy(key.data(), index_.KeyFromRecord(record.data()), key.size());
        const int32_t at = entryOf[size_t(r)];
        if (at >= 0) {
            const uint8_t* stored = KeyOf(size_t(at));
            if (index_.CompareKeys(stored, key.data()) != 0)
                FaultOf([&] {
                    return Format("record %d: its entry holds '%s' but the record gives '%s'", r,
                                  KeyText(stored).c_str(), KeyText(key.data()).c_str());
                });
            if (unique_ == umDistinct && deleted)
                FaultOf([&] { return Format("record %d is marked deleted but keeps its entry in a distinct tag", r); });
        } else if (unique_ == umPlain || (unique_ == umDistinct && !deleted)) {
            // Whether a missing entry is a fault depends on the mode. A plain tag needs one for
            // every record, a distinct tag for every record not marked deleted. In a unique tag a
            // record may lack one, since another record can hold the same key.
            FaultOf([&] { return Format("record %d: key '%s' is missing", r, KeyText(key.data()).c_str()); });
        }
    }
}

}  // namespace

// Byte 0 gives the number of digits before the decimal point, offset by 0x34; byte 1 gives the
// sign in its top bit and the digit count below it; two digits per byte follow. For example 36 11
// 12 50 (hex) has exponent 2 and (0x11 - 1) / 8 * 2 = 4 digits, 1250, trimmed to 125 and printed
// as 12.5. With 91 as the second byte it prints -12.5.
std::string PackedKeyToText(const uint8_t* key) {
    const int exponent = int(key[0]) - 0x34;
    const bool negative = (key[1] & 0x80) != 0;
    int digits = ((key[1] & 0x7F) - 1) / 8 * 2;
    if (digits < 0) digits = 0;
    // Twenty digits fill ten bytes, so nothing past key[11] is read even when byte 1 is damaged.
    if (digits > 20) digits = 20;
    std::string d;
    for (int i = 0; i < digits; ++i) {
        const uint8_t b = key[2 + i / 2];
        // High half first. The remainder keeps a damaged half-byte above 9 a printable digit, so
        // 0xA shows as 0.
        d.push_back(char('0' + ((i % 2 == 0) ? (b >> 4) : (b & 0x0F)) % 10));
    }
    while (!d.empty() && d.back() == '0') d.pop_back();
    // No digits left means zero, printed without a sign.
    if (d.empty()) return "0";
    std::string out = negative ? "-" : "";
    const int nd = int(d.size());
    // For the digits 125, exponent 5 gives 12500, exponent 2 gives 12.5, 0 gives 0.125 and -1
    // gives 0.0125.
    if (exponent >= nd) {
        out += d + std::string(size_t(exponent - nd), '0');
    } else if (exponent > 0) {
        out += d.substr(0, size_t(exponent)) + "." + d.substr(size_t(exponent));
    } else {
        out += "0." + std::string(size_t(-exponent), '0') + d;
    }
    return out;
}

std::string FormatIndexKey(TIndexFile& index, const uint8_t* key) {
    const int32_t len = index.KeyLength();
    const char type = index.KeyType();
    if (len <= 0) return std::string();
    // A key that is not character data is decoded by its length; one that has neither numeric
    // length falls through and is shown as text.
    if (type != 'C') {
        if (index.IsMdx() && len == kMdxNumericKeyLength) return PackedKeyToText(key);
        if (len == kNdxNumericKeyLength) return Format("%.15g", GetLEDouble(key));
    }
    // Trailing blanks and zero bytes are fill and are left out, so an entirely blank key prints as
    // an empty text.
    int32_t end = len;
    while (end > 0 && (key[end - 1] == ' ' || key[end - 1] == 0)) --end;
    std::string out;
    for (int32_t i = 0; i < end; ++i) {
        const uint8_t b = key[i];
        // Control bytes are written in hex to keep a fault on one line; a tab, byte 9, appears as
        // \x09.
        if (b < 0x20)
            out += Format("\\x%02X", b);
        else
            out.push_back(char(b));
    }
    return out;
}

// Reads the file header, then hands each tag to a verifier of its own. Faults in the header or tag
// table that leave nothing to go by end the run early; otherwise a bad tag is reported and the
// next one is tried.
TIndexVerifyResult VerifyIndexFile(TIndexFile& index) {
    TIndexVerifyResult result;
    // Pages the views still hold become visible to the raw reads.
    index.Flush();
    const int64_t fileSize = index.StorageSize();
    const int32_t headerLength = index.IsMdx() ? kMdxHeaderSize : kNdxHeaderSize;
    std::vector<uint8_t> header(size_t(headerLength), 0);
    const std::string fileName = ExtractFileName(index.FileName());
    if (fileSize < headerLength || index.ReadAt(header.data(), headerLength, 0) < headerLength) {
        result.Faults.push_back(fileName + ": the file is shorter than its header");
        return result;
    }
    // Shared by all tags of the file, so that a page claimed by one is recognised when another
    // reaches it.
    std::unordered_map<int32_t, std::string> pageOwner;
    const int32_t savedTag = index.SelectedTag();

    if (!index.IsMdx()) {
        // An NDX file holds a single tree, and its file header doubles as the tag header.
        const int32_t nextFree = GetLE32s(header.data() + taghdr::kPageCount);
        TTagVerifier v(index, result, pageOwner, fileSize, nextFree);
        if (index.SelectedTag() != 0) index.SelectTag(0);
        v.Run(fileName, header.data());
        return result;
    }

    const int32_t count = GetLE16(header.data() + mdxhdr::kTagCount);
    const int32_t slotLength = header[mdxhdr::kSlotLength];
    const int32_t nextFree = GetLE32s(header.data() + mdxhdr::kNextFreeBlock);
    const bool dbase7 = header[mdxhdr::kVariant] == 3;
    const int32_t nameLength = dbase7 ? 33 : 11;
    if (count > kMaxTags) {
        result.Faults.push_back(Format("%s: the tag table counts %d tags; at most %d fit", fileName.c_str(), count,
                                       kMaxTags));
    }
    if (nextFree < headerLength / kIndexBlockSize) {
        // The next page allocated would overwrite the file header.
        result.Faults.push_back(Format("%s: next free block %d lies inside the file header", fileName.c_str(),
                                       nextFree));
    }
    // The name starts at byte 4 of the slot, so it ends at byte 37 or 15; the minimum lengths keep
    // it inside.
    if (slotLength < (dbase7 ? 43 : 21)) {
        result.Faults.push_back(Format("%s: tag-table slot length %d is too short", fileName.c_str(), slotLength));
        return result;
    }
    const int32_t loaded = index.TagCount();
    for (int32_t i = 0; i < count && i < kMaxTags; ++i) {
        // The table's first slot is skipped: with slots of 32 bytes, tag 0 starts 32 bytes into
        // the table and tag 2 starts at 96.
        const int64_t at = mdxhdr::kTagTable + int64_t(slotLength) * (i + 1);
        if (at + slotLength > headerLength) {
            result.Faults.push_back(Format("%s: tag %d lies beyond the tag table", fileName.c_str(), i));
            // Later slots lie further on still, so none of them could fit either.
            break;
        }
        const uint8_t* slot = header.data() + at;
        std::string name(reinterpret_cast<const char*>(slot + 4), size_t(nameLength));
        // Cut at the first zero byte; a name that fills its field has none and is kept whole.
        name = name.substr(0, name.find('\0'));
        if (name.empty()) name = Format("#%d", i);
        const int32_t headerPage = GetLE32s(slot);
        if (headerPage < headerLength / kIndexBlockSize ||
            int64_t(headerPage) * kIndexBlockSize + kMdxPageSize > fileSize) {
            result.Faults.push_back(Format("%s: header page %d lies outside the file", name.c_str(), headerPage));
            continue;
        }
        if (headerPage >= nextFree)
            result.Faults.push_back(Format("%s: header page %d lies at or beyond the next free block %d",
                                           name.c_str(), headerPage, nextFree));
        // Header pages are claimed in the same map as tree pages, so a tree that runs into a tag
        // header is noticed whichever of the two comes first.
        auto [it, fresh] = pageOwner.emplace(headerPage, name);
        if (!fresh) {
            result.Faults.push_back(Format("%s: header page %d also belongs to tag %s", name.c_str(), headerPage,
                                           it->second.c_str()));
            continue;
        }
        // SelectTag works on the loaded tags, and without a selected tag there is no key length or
        // key order to verify with.
        if (i >= loaded) {
            result.Faults.push_back(name + ": the index did not load this tag");
            continue;
        }
        std::vector<uint8_t> tagHeader(kMdxPageSize, 0);
        if (index.ReadRecord(headerPage, tagHeader.data()) < kMdxPageSize) {
            result.Faults.push_back(Format("%s: header page %d cannot be read whole", name.c_str(), headerPage));
            continue;
        }
        // Has to come before Run, which asks the index for the selected tag's key length and
        // order.
        index.SelectTag(i);
        TTagVerifier v(index, result, pageOwner, fileSize, nextFree);
        v.Run(name, tagHeader.data());
    }
    // The loop has moved the selection from tag to tag; the caller gets the earlier one back if it
    // is still a valid number.
    if (savedTag >= 0 && savedTag < index.TagCount()) index.SelectTag(savedTag);
    return result;
}

}  // namespace dbf
