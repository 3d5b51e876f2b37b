// Bulk build of tags: the keys of every record are taken in one pass over
// the table (many records per read), sorted with the tag's own comparison,
// and the tree is written bottom-up, leaves in key order first, each level
// above from the one below, the root last, on consecutive pages where the
// file has them, in few large writes.
//
// The tree is the one record-by-record insertion would give for its keys,
// records and order: equal keys of a plain tag in record order, only the
// first record of a key in a unique tag, the first repeated key of a
// distinct tag refused with the key violation insertion would raise (and
// records marked deleted left out of a distinct tag). Only its shape
// differs:
//
//   fill factor  each page gets 90% of what it can hold, rounded down, and
//                never all of it: NOMINDEX leaves (9 keys) get 8 keys and
//                inner pages (9 children) 8 children, so that the next
//                inserts into a page do not split it at once. The pages of
//                a level share the entries evenly (no nearly empty last
//                page).
//   pages        the tag's old tree, pages no tag reaches any more (left
//                by removed tags and earlier trees), and the old tag
//                header page are free: the tag header takes the lowest
//                free page, the tree the next ones in ascending order, and
//                new pages are taken at the end only when those run out; a
//                file whose end is no longer used is cut. When another
//                tag's tree cannot be walked soundly (a damaged file),
//                nothing is reused and every page is taken at the end.
//
// While the pages are written the tag header names an empty leaf on the
// first page of the new tree, so that the tag is at every moment a sound
// tree (empty or holding the leaves written so far), never the old tree
// over overwritten pages.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "engine/expr/dbf_parser.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_str.h"

namespace dbf {

namespace {

// Bytes read from the table per call while the keys are taken.
constexpr int64_t kReadChunk = 256 * 1024;
// Pages written per call at most.
constexpr int32_t kWriteRunPages = 256;

// Entries (leaf) or children (inner page) a bulk-built page receives out of
// `capacity`: 90%, rounded down, at least one slot left free, and never
// fewer than `least`.
int32_t BulkFill(int32_t capacity, int32_t least) {
    return std::max(least, std::min(capacity - 1, capacity * 9 / 10));
}

// Items of a level of `count` items shared evenly among pages of at most
// `fill` items: the page count, and how many items page i gets.
struct TLevelSplit {
    int64_t Count;
    int64_t Pages;
    int64_t ItemsOf(int64_t i) const { return Count / Pages + (i < Count % Pages ? 1 : 0); }
};

TLevelSplit SplitLevel(int64_t count, int32_t fill) {
    return {count, std::max<int64_t>(1, (count + fill - 1) / fill)};
}

[[noreturn]] void RaiseCorrupt() { throw EDbfError(EDbfError::ekIndexDamaged, STRING_INVALID_DBF_FILE); }

}  // namespace

std::vector<std::exception_ptr> TIndexFile::BuildTags(TDbfFile& table, const std::vector<int32_t>& tags) {
    std::vector<std::exception_ptr> errors(tags.size());
    if (tags.empty()) return errors;
    const int32_t saved = selectedTag_;
    struct TRestore {
        TIndexFile* self;
        int32_t tag;
        ~TRestore() { self->SelectTag(tag); }
    } restore{this, saved};

    // The keys of every tag, taken in one pass over the records.
    struct TTagKeys {
        bool Takes = false;
        bool Distinct = false;
        int32_t KeyLength = 0;
        std::vector<uint8_t> Bytes;
        std::vector<int32_t> RecNos;
    };
    std::vector<TTagKeys> keys(tags.size());
    for (size_t t = 0; t < tags.size(); ++t) {
        SelectTag(tags[t]);
        TTagKeys& k = keys[t];
        k.KeyLength = KeyLength();
        k.Takes = updatable_ && k.KeyLength > 0 && currentParser_ && selectedTag_ == tags[t];
        k.Distinct = uniqueMode_ == umDistinct;
    }
    const int32_t count = table.RecordCount();
    const int32_t recordSize = table.RecordSize();
    if (count > 0 && recordSize > 0) {
        for (TTagKeys& k : keys) {
            if (!k.Takes) continue;
            k.Bytes.reserve(size_t(count) * size_t(k.KeyLength));
            k.RecNos.reserve(size_t(count));
        }
        const int32_t perRead = int32_t(std::max<int64_t>(1, kReadChunk / recordSize));
        std::vector<uint8_t> chunk(size_t(perRead) * size_t(recordSize));
        bool more = true;
        for (int32_t first = 1; first <= count && more; first += perRead) {
            const int32_t want = std::min(perRead, count - first + 1);
            const int32_t got = table.ReadAt(chunk.data(), want * recordSize, table.PageOffset(first));
            const int32_t records = got / recordSize;
            // A short read ends the records, as a record read would.
            more = records == want;
            for (size_t t = 0; t < tags.size(); ++t) {
                TTagKeys& k = keys[t];
                if (!k.Takes || errors[t]) continue;
                SelectTag(tags[t]);
                try {
                    for (int32_t i = 0; i < records; ++i) {
                        const uint8_t* record = chunk.data() + size_t(i) * size_t(recordSize);
                        if (k.Distinct && IsRecordDeleted(record)) continue;
                        const uint8_t* key = KeyFromRecord(record);
                        k.Bytes.insert(k.Bytes.end(), key, key + k.KeyLength);
                        k.RecNos.push_back(first + i);
                    }
                } catch (const EDbfError&) {
                    errors[t] = std::current_exception();
                }
            }
        }
    }

    for (size_t t = 0; t < tags.size(); ++t) {
        if (errors[t]) continue;
        SelectTag(tags[t]);
        if (selectedTag_ != tags[t]) continue;
        TTagKeys& k = keys[t];
        std::vector<TBulkEntry> entries(k.RecNos.size());
        for (size_t i = 0; i < entries.size(); ++i) entries[i] = {k.Bytes.data() + i * size_t(k.KeyLength), k.RecNos[i]};
        try {
            SortBulkEntries(entries);
            WriteBulkTree(entries);
        } catch (const EDbfError&) {
            errors[t] = std::current_exception();
        }
        std::vector<uint8_t>().swap(k.Bytes);
        std::vector<int32_t>().swap(k.RecNos);
    }
    return errors;
}

void TIndexFile::SortBulkEntries(std::vector<TBulkEntry>& entries) {
    // Entries arrive in record order; a stable sort keeps equal keys in it,
    // as insertion after the equal keys already present does.
    std::stable_sort(entries.begin(), entries.end(),
                     [this](const TBulkEntry& a, const TBulkEntry& b) { return CompareKeys(a.Key, b.Key) < 0; });
    if (uniqueMode_ == umPlain || entries.empty()) return;
    if (uniqueMode_ == umDistinct) {
        // The record refused is the first, in record order, to repeat the
        // key of an earlier one; the message names that earlier record.
        size_t refused = 0, holder = 0;
        for (size_t i = 1, head = 0; i < entries.size(); ++i) {
            if (CompareKeys(entries[head].Key, entries[i].Key) != 0) {
                head = i;
            } else if (i == head + 1 && (refused == 0 || entries[i].RecNo < entries[refused].RecNo)) {
                refused = i;
                holder = head;
            }
        }
        if (refused != 0) {
            // The key as insertion prepares it for its search.
            uint8_t prepared[kKeyBufferSize] = {};
            if (KeyType() == 'C') {
                TranslateKey(entries[refused].Key, prepared);
            } else {
                std::memcpy(prepared, entries[refused].Key, size_t(KeyLength()));
            }
            UserKey = prepared;
            violationName_ = IsMdx() ? selectedTagName_ : ExtractFileName(FileName());
            violationRecNo_ = entries[holder].RecNo;
            violationKey_ = UserKeyText();
            violationPending_ = true;
            UserKey = nullptr;
            RaiseKeyViolation();
        }
    }
    // A unique tag keeps a key's first record only.
    size_t kept = 0;
    for (size_t i = 0, head = 0; i < entries.size(); ++i) {
        if (i > 0 && CompareKeys(entries[head].Key, entries[i].Key) == 0) continue;
        head = i;
        entries[kept++] = entries[i];
    }
    entries.resize(kept);
}

bool TIndexFile::MarkUsedPages(int32_t except, std::vector<bool>& used) {
    const int32_t unit = IsMdx() ? PagesPerRecord() : 1;
    const int64_t frontier = int64_t(used.size());
    if (frontier < FirstPageNo()) return false;
    for (int32_t b = 0; b < FirstPageNo(); ++b) used[size_t(b)] = true;
    if (!IsMdx()) return except == 0 || MarkTreePages(0, used);
    for (int32_t i = 0; i < TagCount(); ++i) {
        workAccessor_->Point(TagEntryAt(i));
        const int32_t h = workAccessor_->HeaderPage();
        if (h < FirstPageNo() || int64_t(h) + unit > frontier) return false;
        for (int32_t b = h; b < h + unit; ++b) {
            if (used[size_t(b)]) return false;
            used[size_t(b)] = true;
        }
    }
    for (int32_t i = 0; i < TagCount(); ++i) {
        if (i != except && !MarkTreePages(i, used)) return false;
    }
    return true;
}

bool TIndexFile::MarkTreePages(int32_t tag, std::vector<bool>& used) {
    const int32_t unit = IsMdx() ? PagesPerRecord() : 1;
    const int32_t frontier = int32_t(used.size());
    uint8_t* header = IsMdx() ? tagHeaders_[size_t(tag)].data() : Header();
    const TGeometry g = FixedGeometry(header);
    std::vector<uint8_t> page(static_cast<size_t>(pageLength_));
    std::vector<int32_t> pending{int32_t(GetLE32(header + taghdr::kRootPage))};
    while (!pending.empty()) {
        const int32_t n = pending.back();
        pending.pop_back();
        // Every page of a sound tree lies whole below the next free page,
        // past the file header, and is reached once.
        if (n < FirstPageNo() || int64_t(n) + unit > frontier) return false;
        for (int32_t b = n; b < n + unit; ++b) {
            if (used[size_t(b)]) return false;
            used[size_t(b)] = true;
        }
        if (ReadRecord(n, page.data()) < pageLength_) return false;
        const uint32_t entries = GetLE32(page.data());
        if (entries > uint32_t(g.keysPerPage)) return false;
        auto childAt = [&](uint32_t i) { return int32_t(GetLE32(page.data() + pageHeaderSize_ + size_t(i) * size_t(g.entryLength))); };
        const bool inner = IsMdx() ? entries < uint32_t(g.keysPerPage) && childAt(entries) != 0 : childAt(0) != 0;
        if (!inner) continue;
        if (pageHeaderSize_ + int64_t(entries + 1) * g.entryLength > pageLength_) return false;
        for (uint32_t i = 0; i <= entries; ++i) pending.push_back(childAt(i));
    }
    return true;
}

void TIndexFile::WriteBulkTree(const std::vector<TBulkEntry>& entries) {
    Flush();  // no view of another tag keeps a change that could land later
    const int32_t unit = IsMdx() ? PagesPerRecord() : 1;
    const int32_t oldFrontier =
        int32_t(GetLE32((IsMdx() ? Header() + mdxhdr::kNextFreeBlock : Header() + taghdr::kPageCount)));
    if (oldFrontier < FirstPageNo()) RaiseCorrupt();
    int32_t headerPage = IsMdx() ? currentHeaderPage_ : 0;

    // Free pages: below the next free page, past the file header, used by
    // no other tag (their header pages and trees) and not this tag's header.
    std::vector<int32_t> free;
    {
        std::vector<bool> used(size_t(oldFrontier), false);
        if (MarkUsedPages(selectedTag_, used)) {
            for (int32_t b = FirstPageNo(); b + unit <= oldFrontier;) {
                bool whole = true;
                for (int32_t k = b; k < b + unit; ++k) whole = whole && !used[size_t(k)];
                if (whole) {
                    free.push_back(b);
                    b += unit;
                } else {
                    ++b;
                }
            }
        }
    }
    // The tag header moves down to the lowest free page.
    const int32_t oldHeaderPage = headerPage;
    if (IsMdx() && !free.empty() && free.front() < headerPage) {
        headerPage = free.front();
        free.erase(free.begin());
        free.insert(std::upper_bound(free.begin(), free.end(), oldHeaderPage), oldHeaderPage);
    }

    // The levels, leaves first.
    const int32_t kpp = geometry_.keysPerPage;
    const int32_t leafFill = BulkFill(kpp, 1);
    const int32_t innerFill = BulkFill(kpp, 2);
    std::vector<TLevelSplit> levels{SplitLevel(int64_t(entries.size()), leafFill)};
    while (levels.back().Pages > 1) levels.push_back(SplitLevel(levels.back().Pages, innerFill));
    int64_t total = 0;
    for (const TLevelSplit& l : levels) total += l.Pages;
    std::vector<int32_t> pages;
    pages.reserve(size_t(total));
    int32_t frontier = oldFrontier;
    for (int64_t i = 0; i < total; ++i) {
        if (size_t(i) < free.size()) {
            pages.push_back(free[size_t(i)]);
        } else {
            if (frontier > INT32_MAX - unit) RaiseCorrupt();
            pages.push_back(frontier);
            frontier += unit;
        }
    }

    // The tag shows an empty leaf on the first page while the rest is written.
    currentRoot_->Clear();
    if (selectedTag_ >= 0) leaves_[size_t(selectedTag_)] = currentRoot_;
    currentLeaf_ = currentRoot_;
    const int32_t E = geometry_.entryLength;
    const int32_t keyLength = geometry_.keyLength;
    std::vector<uint8_t> run;
    run.reserve(size_t(kWriteRunPages) * size_t(pageLength_));
    int32_t runFirst = 0;
    auto flushRun = [&] {
        if (!run.empty()) WriteAt(run.data(), int32_t(run.size()), PageOffset(runFirst));
        run.clear();
    };
    auto writeHeaderWithRoot = [&](int32_t root) {
        PutLE32(currentTagHeader_ + taghdr::kRootPage, uint32_t(root));
        if (IsMdx()) {
            PutLE32(currentTagHeader_ + taghdr::kPageCount, uint32_t(headerLength_ / kIndexBlockSize + unit * total));
            WriteRecord(oldHeaderPage, currentTagHeader_);
        } else {
            PutLE32(Header() + taghdr::kPageCount, uint32_t(frontier));
            WriteFileHeader();
            FlushHeader();
        }
    };
    {
        std::vector<uint8_t> empty(size_t(pageLength_), 0);
        WriteRecord(pages.front(), empty.data());
        writeHeaderWithRoot(pages.front());
    }

    // Entry i of a page: its record number (leaf) or child (inner page),
    // then the key.
    auto putEntry = [&](uint8_t* page, int64_t i, int32_t recNo, int32_t child, const uint8_t* key) {
        uint8_t* e = page + pageHeaderSize_ + size_t(i) * size_t(E);
        if (IsMdx()) {
            PutLE32(e, uint32_t(child != 0 ? child : recNo));
        } else {
            PutLE32(e, uint32_t(child));
            PutLE32(e + 4, uint32_t(recNo));
        }
        std::memcpy(e + entryHeaderSize_, key, size_t(keyLength));
    };
    size_t next = 0;  // the next page number of `pages` to fill
    auto emit = [&](const std::function<void(uint8_t*)>& fill) {
        const int32_t n = pages[next++];
        if (!run.empty() && (n != runFirst + int32_t(run.size() / size_t(kIndexBlockSize)) ||
                             run.size() >= size_t(kWriteRunPages) * size_t(pageLength_)))
            flushRun();
        if (run.empty()) runFirst = n;
        run.resize(run.size() + size_t(pageLength_), 0);
        fill(run.data() + run.size() - size_t(pageLength_));
    };
    // The greatest key of each page of the level just written.
    std::vector<const uint8_t*> greatest;
    greatest.reserve(size_t(levels.front().Pages));
    {
        const TLevelSplit& l = levels.front();
        int64_t at = 0;
        for (int64_t p = 0; p < l.Pages; ++p) {
            const int64_t items = l.ItemsOf(p);
            emit([&](uint8_t* page) {
                PutLE32(page, uint32_t(items));
                for (int64_t i = 0; i < items; ++i) putEntry(page, i, entries[size_t(at + i)].RecNo, 0, entries[size_t(at + i)].Key);
            });
            if (items > 0) greatest.push_back(entries[size_t(at + items - 1)].Key);
            else greatest.push_back(nullptr);
            at += items;
        }
    }
    size_t below = 0;  // index in `pages` of the first page of the level below
    for (size_t level = 1; level < levels.size(); ++level) {
        const TLevelSplit& l = levels[level];
        std::vector<const uint8_t*> upper;
        upper.reserve(size_t(l.Pages));
        int64_t at = 0;
        for (int64_t p = 0; p < l.Pages; ++p) {
            const int64_t children = l.ItemsOf(p);
            emit([&](uint8_t* page) {
                // Children - 1 keyed entries and the rightmost pointer, which
                // carries its subtree's greatest key too.
                PutLE32(page, uint32_t(children - 1));
                for (int64_t i = 0; i < children; ++i)
                    putEntry(page, i, 0, pages[below + size_t(at + i)], greatest[size_t(at + i)]);
            });
            upper.push_back(greatest[size_t(at + children - 1)]);
            at += children;
        }
        below += size_t(levels[level - 1].Pages);
        greatest.swap(upper);
    }
    flushRun();
    const int32_t root = pages.back();

    // The header names the new root; a moved header goes to its new page
    // before the tag table points at it.
    PutLE32(currentTagHeader_ + taghdr::kRootPage, uint32_t(root));
    int32_t end = frontier;
    if (IsMdx()) {
        PutLE32(currentTagHeader_ + taghdr::kPageCount, uint32_t(headerLength_ / kIndexBlockSize + unit * total));
        WriteRecord(headerPage, currentTagHeader_);
        tagHeaderDirty_[size_t(selectedTag_)] = false;
        if (headerPage != oldHeaderPage) {
            selectAccessor_->SetHeaderPage(headerPage);
            currentHeaderPage_ = headerPage;
        }
        // The end of the file follows the highest page still used.
        std::vector<bool> used(size_t(frontier), false);
        if (MarkUsedPages(-1, used)) {
            end = int32_t(used.size());
            while (end > FirstPageNo() && !used[size_t(end - 1)]) --end;
        }
        PutLE32(Header() + mdxhdr::kNextFreeBlock, uint32_t(end));
        WriteFileHeader();
        FlushHeader();
    } else {
        PutLE32(Header() + taghdr::kPageCount, uint32_t(frontier));
        WriteFileHeader();
        FlushHeader();
    }
    if (RecordCount() > end) SetRecordCount(end);
    RefreshRecordCount();

    // The views follow the new tree.
    currentRoot_->Clear();
    LoadRoot(currentRoot_, root);
    currentLeaf_ = currentRoot_->Bottom();
    if (selectedTag_ >= 0) leaves_[size_t(selectedTag_)] = currentLeaf_;
}

}  // namespace dbf
