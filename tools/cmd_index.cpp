// dbftool's index commands: index, tags, walk, seek, verify, reindex.
//
// An index argument is a tag name of the table's production index (.mdx)
// or, when it has an extension, an index file; a file name without a folder
// lies beside the table.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/index/dbf_declinedindex.h"
#include "engine/index/dbf_idxcur.h"
#include "engine/index/dbf_idxcur_verify.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/index/dbf_tablecheck.h"
#include "engine/table/dbf_str.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

using dbf::TDbfFile;
using dbf::TIndexFile;
using platform::Format;

bool HasExtension(const std::string& name) { return !dbf::ExtractFileExt(name).empty(); }

// An index file name completed with the table's folder.
std::string IndexPath(const std::string& table, const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return dbf::ExtractFilePath(table) + name;
}

// Opens (without creating) the index named by an argument and selects its
// tag; raises "Index "%s" does not exist." when there is none.
TIndexFile& SelectIndex(TDbfFile& table, const std::string& tablePath, const std::string& name) {
    std::string key = name;
    if (HasExtension(name)) {
        key = IndexPath(tablePath, name);
        if (!dbf::FindIndexFile(table, key)) dbf::OpenIndex(table, key, "", dbf::TIndexOptions{}, false);
    }
    TIndexFile* index = dbf::FindIndexFile(table, key);
    if (!index) throw dbf::EDbfError(dbf::EDbfError::ekNotFound, Format(dbf::STRING_INDEX_NOT_EXIST, name.c_str()));
    if (index->IsMdx()) {
        const int32_t i = index->IndexOfTag(name);
        if (i < 0) throw dbf::EDbfError(dbf::EDbfError::ekNotFound, Format(dbf::STRING_INDEX_NOT_EXIST, name.c_str()));
        index->SelectTag(i);
    } else {
        index->SelectTag(0);
    }
    return *index;
}

// Every index file to check or rebuild: the production index and the index
// files named after the table argument.
std::vector<TIndexFile*> IndexFiles(TDbfFile& table, const std::string& tablePath, const Args& args, size_t from) {
    std::vector<TIndexFile*> out;
    if (auto* production = dynamic_cast<TIndexFile*>(table.ProductionIndex())) out.push_back(production);
    for (size_t i = from; i < args.size(); ++i) {
        if (!HasExtension(args[i])) throw UsageError{"\"" + args[i] + "\" is not an index file name"};
        const std::string path = IndexPath(tablePath, args[i]);
        if (!dbf::FindIndexFile(table, path)) dbf::OpenIndex(table, path, "", dbf::TIndexOptions{}, false);
        TIndexFile* index = dbf::FindIndexFile(table, path);
        if (!index)
            throw dbf::EDbfError(dbf::EDbfError::ekNotFound, Format(dbf::STRING_INDEX_NOT_EXIST, args[i].c_str()));
        out.push_back(index);
    }
    return out;
}

// The key of the current entry as the user reads it (UTF-8).
std::string CurrentKeyText(TDbfFile& table, TIndexFile& index) {
    const std::string text = dbf::FormatIndexKey(index, index.CurrentLeaf()->KeyData());
    return index.KeyType() == 'C' ? ToUtf8(table.CodePage(), text) : text;
}

// A command-line value as a key of the selected tag: character keys are
// searched in the tag's collation code page.
std::vector<uint8_t> KeyOfArgument(TIndexFile& index, const std::string& arg) {
    std::vector<uint8_t> key(dbf::kKeyBufferSize, 0);
    dbf::TIndexCursor cursor(&index);
    if (index.KeyType() == 'C') {
        cursor.VariantToKey(platform::TVariant(FromUtf8(index.CollationCodePage(), arg)), key.data());
    } else {
        double value = 0;
        if (!ParseNumber(arg, value)) throw UsageError{"\"" + arg + "\" is not a number"};
        cursor.VariantToKey(platform::TVariant(value), key.data());
    }
    return key;
}

void PrintEntry(TDbfFile& table, TIndexFile& index) {
    std::printf("%d\t%s\n", index.CurrentLeaf()->CurrentRecNo(), CurrentKeyText(table, index).c_str());
}

// index TABLE TAG|FILE.NDX EXPR [--unique|--distinct|--descending]
int RunIndex(const Args& args) {
    if (args.size() < 3) throw UsageError{"missing arguments"};
    dbf::TIndexOptions options;
    for (size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--unique")
            options.Include(dbf::ixUnique);
        else if (args[i] == "--distinct")
            options.Include(dbf::ixPrimary);
        else if (args[i] == "--descending")
            options.Include(dbf::ixDescending);
        else
            throw UsageError{"unknown option \"" + args[i] + "\""};
    }
    if (options.Contains(dbf::ixUnique) && options.Contains(dbf::ixPrimary))
        throw UsageError{"--unique and --distinct exclude each other"};
    auto table = OpenTable(args[0], dbf::pmExclusiveOpen);
    const std::string& expression = args[2];
    if (!table->FindField(expression)) options.Include(dbf::ixExpression);
    const std::string name = HasExtension(args[1]) ? IndexPath(args[0], args[1]) : args[1];
    dbf::OpenIndex(*table, name, expression, options, true);
    table->SyncAndCheck();
    TIndexFile* index = dbf::FindIndexFile(*table, name);
    if (!index) throw dbf::EDbfError(dbf::EDbfError::ekNotFound, Format(dbf::STRING_INDEX_NOT_EXIST, args[1].c_str()));
    table->CloseTable();
    return 0;
}

// tags TABLE [FILE.NDX...]
int RunTags(const Args& args) {
    if (args.empty()) throw UsageError{"missing TABLE"};
    auto table = OpenTable(args[0], dbf::pmReadOnly);
    std::printf("%-12s %-4s %4s %-20s %6s  %s\n", "TAG", "TYPE", "LEN", "FLAGS", "ROOT", "EXPRESSION");
    for (TIndexFile* index : IndexFiles(*table, args[0], args, 1)) {
        const int32_t count = index->IsMdx() ? index->TagCount() : 1;
        const std::vector<std::string> names = index->TagNames();
        for (int32_t i = 0; i < count; ++i) {
            index->SelectTag(i);
            const uint8_t* h = index->CurrentTagHeader();
            const uint8_t flags = h[dbf::taghdr::kFlags];
            std::string f = (flags & dbf::kFlagDistinct) ? "distinct" : (flags & dbf::kFlagUnique) ? "unique" : "plain";
            if (flags & dbf::kFlagDescending) f += ",descending";
            const std::string name =
                index->IsMdx() && size_t(i) < names.size() ? names[size_t(i)] : dbf::ExtractFileName(index->FileName());
            std::printf("%-12s %-4c %4d %-20s %6d  %s\n", name.c_str(), char(h[dbf::taghdr::kKeyType]),
                        int(dbf::GetLE16(h + dbf::taghdr::kKeyLength)), f.c_str(),
                        int(dbf::GetLE32s(h + dbf::taghdr::kRootPage)),
                        ToUtf8(table->CodePage(), index->KeyExpressionText()).c_str());
        }
    }
    return 0;
}

// walk TABLE TAG [--range LOW HIGH]
int RunWalk(const Args& args) {
    if (args.size() < 2) throw UsageError{"missing arguments"};
    const bool range = args.size() >= 3;
    if (range && (args.size() != 5 || args[2] != "--range")) throw UsageError{"expected --range LOW HIGH"};
    auto table = OpenTable(args[0], dbf::pmReadOnly);
    TIndexFile& index = SelectIndex(*table, args[0], args[1]);
    dbf::TIndexCursor cursor(&index);
    // One hold of the tree lock for the walk (given up now and then for a
    // change of another program), not one per entry.
    TIndexFile::TReadHold hold(&index);
    if (range) {
        const std::vector<uint8_t> low = KeyOfArgument(index, args[3]);
        const std::vector<uint8_t> high = KeyOfArgument(index, args[4]);
        index.SetKeyRange(low.data(), high.data());
    }
    cursor.First();
    while (cursor.Next()) PrintEntry(*table, index);
    return 0;
}

// seek TABLE TAG KEY [--partial]
int RunSeek(const Args& args) {
    if (args.size() < 3 || args.size() > 4) throw UsageError{"wrong number of arguments"};
    const bool partial = args.size() == 4;
    if (partial && args[3] != "--partial") throw UsageError{"unknown option \"" + args[3] + "\""};
    auto table = OpenTable(args[0], dbf::pmReadOnly);
    TIndexFile& index = SelectIndex(*table, args[0], args[1]);
    if (partial && index.KeyType() != 'C') throw UsageError{"--partial needs a character key"};
    const std::vector<uint8_t> key = KeyOfArgument(index, args[2]);
    // A partial key matches the entries that begin with the given text.
    const std::string prefix = FromUtf8(table->CodePage(), args[2]);
    const size_t prefixLength = std::min(prefix.size(), size_t(index.KeyLength()));
    auto matches = [&]() {
        if (!partial) return index.CompareWithCurrent(key.data()) == 0;
        return std::memcmp(index.CurrentLeaf()->KeyData(), prefix.data(), prefixLength) == 0;
    };
    if (!index.SeekKey(key.data(), partial ? dbf::smFromKey : dbf::smExact) || !matches()) {
        std::fprintf(stderr, "not found\n");
        return 1;
    }
    dbf::TIndexCursor cursor(&index);
    do {
        PrintEntry(*table, index);
    } while (cursor.Next() && matches());
    return 0;
}

// verify TABLE [FILE.NDX...]
int RunVerify(const Args& args) {
    if (args.empty()) throw UsageError{"missing TABLE"};
    std::unique_ptr<TDbfFile> table;
    try {
        table = OpenTable(args[0], dbf::pmReadOnly);
    } catch (const dbf::EDbfError& e) {
        std::printf("%s: cannot be opened with its index: %s\n", args[0].c_str(), e.what());
        return 1;
    }
    std::vector<TIndexFile*> files;
    try {
        files = IndexFiles(*table, args[0], args, 1);
    } catch (const dbf::EDbfError& e) {
        std::printf("index file cannot be opened: %s\n", e.what());
        return 1;
    }
    // A production index that exists but was declined (its collation cannot
    // be had here) is no index to pass over: it cannot be checked.
    if (!table->ChangeRefusal().empty()) {
        std::printf("%s: %s\n", args[0].c_str(), table->ChangeRefusal().c_str());
        return 1;
    }
    // The records' side: the end of the file, the count, memo pointers,
    // temporaries an interrupted switch left.
    dbf::TTableCheck records;
    dbf::CheckTableFile(*table, true, records);
    for (const std::string& line : records.TableFaults) std::printf("%s: %s\n", args[0].c_str(), line.c_str());
    if (files.empty()) {
        if (!records.TableFaults.empty()) return 1;
        std::printf("%s has no index\n", args[0].c_str());
        return 0;
    }
    int64_t faults = int64_t(records.TableFaults.size());
    int32_t tags = 0;
    int64_t entries = 0;
    for (TIndexFile* index : files) {
        dbf::TIndexVerifyResult r;
        try {
            r = dbf::VerifyIndexFile(*index);
        } catch (const dbf::EDbfError& e) {
            r.Faults.push_back(dbf::ExtractFileName(index->FileName()) + ": " + e.what());
        }
        for (const std::string& line : r.Faults) std::printf("%s\n", ToUtf8(table->CodePage(), line).c_str());
        if (r.Unlisted > 0) std::printf("... and %lld more faults\n", static_cast<long long>(r.Unlisted));
        faults += int64_t(r.Faults.size()) + r.Unlisted;
        tags += r.TagsChecked;
        entries += r.EntriesChecked;
    }
    if (faults > 0) {
        std::printf("%lld fault%s in %d tag%s\n", static_cast<long long>(faults), faults == 1 ? "" : "s", tags,
                    tags == 1 ? "" : "s");
        return 1;
    }
    std::printf("ok: %d tag%s, %lld entries\n", tags, tags == 1 ? "" : "s", static_cast<long long>(entries));
    return 0;
}

// reindex TABLE [FILE.NDX...]
int RunReindex(const Args& args) {
    if (args.empty()) throw UsageError{"missing TABLE"};
    auto table = OpenTableAsFound(args[0], dbf::pmExclusiveOpen);
    // A production index declined for its collation is made again, with
    // the table's language driver and the tags it describes (or, when that
    // cannot be done here, the reason is raised and nothing is changed).
    TIndexFile* remade = nullptr;
    if (const std::optional<dbf::TDeclinedIndex> declined = dbf::DescribeDeclinedIndex(*table)) {
        dbf::RebuildDeclinedIndex(*table, *declined);
        remade = dynamic_cast<TIndexFile*>(table->ProductionIndex());
    }
    table->CheckChangesAllowed();
    const std::vector<TIndexFile*> files = IndexFiles(*table, args[0], args, 1);
    if (files.empty()) {
        std::printf("%s has no index\n", args[0].c_str());
        return 0;
    }
    for (TIndexFile* index : files) {
        if (index == remade) continue;
        dbf::RegenerateIndex(*table, *index, "");
        if (index->WriteError()) throw dbf::WriteFailure(true);
    }
    table->SyncAndCheck();
    // What was rebuilt, counted again from the new index.
    for (TIndexFile* index : files) {
        const dbf::TIndexVerifyResult r = dbf::VerifyIndexFile(*index);
        std::string tags;
        if (index->IsMdx())
            for (const std::string& name : index->TagNames()) tags += (tags.empty() ? "" : ", ") + name;
        const std::string how =
            index == remade ? Format(" with the table's language driver (0x%02X)", unsigned(table->LanguageId())) : "";
        std::printf("rebuilt %s%s: %d tag%s%s, %lld entries\n", dbf::ExtractFileName(index->FileName()).c_str(),
                    how.c_str(), r.TagsChecked, r.TagsChecked == 1 ? "" : "s",
                    tags.empty() ? "" : (" (" + tags + ")").c_str(), static_cast<long long>(r.EntriesChecked));
        if (!r.Ok())
            throw dbf::EDbfError(
                dbf::EDbfError::ekIndexDamaged,
                "the rebuilt index does not verify: " + (r.Faults.empty() ? std::string() : r.Faults.front()));
    }
    table->CloseTable();
    return 0;
}

DbfToolCommand regIndex("index", "index TABLE TAG|FILE.NDX EXPR [--unique|--distinct|--descending]", &RunIndex);
DbfToolCommand regTags("tags", "tags TABLE [FILE.NDX...]", &RunTags);
DbfToolCommand regWalk("walk", "walk TABLE TAG|FILE.NDX [--range LOW HIGH]", &RunWalk);
DbfToolCommand regSeek("seek", "seek TABLE TAG|FILE.NDX KEY [--partial]", &RunSeek);
DbfToolCommand regVerify("verify", "verify TABLE [FILE.NDX...]", &RunVerify);
DbfToolCommand regReindex("reindex", "reindex TABLE [FILE.NDX...]", &RunReindex);

}  // namespace
}  // namespace dbftool
