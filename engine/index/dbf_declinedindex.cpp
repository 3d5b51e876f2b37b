#include "engine/index/dbf_declinedindex.h"

#include <memory>

#include "engine/expr/dbf_parser.h"
#include "engine/index/dbf_idxfile.h"
#include "engine/table/dbf_dbffile.h"
#include "engine/table/dbf_str.h"
#include "platform/file.h"

namespace dbf {

namespace {

// The tags of an MDX file whose collation cannot be had: the file is
// opened read-only whatever its language driver, and only its tag table
// and tag headers are read. Raises when they cannot be read, or when a tag
// could not be made again (an expression this table cannot compute, a key
// type no tag is made of).
std::vector<TDeclinedTag> ReadTags(TDbfFile& table, const std::string& fileName) {
    std::unique_ptr<TIndexFile> index = NewIndexFile(table, fileName, pmReadOnly, false);
    index->SetLocaleErrorHandler([](TLocaleError&, TLocaleSolution& solution) { solution = SolutionReadOnly; });
    index->Open();
    if (!index->IsMdx() || index->DontOpen()) throw EDbfError(EDbfError::ekIndexDamaged, STRING_INVALID_DBF_FILE);
    std::unique_ptr<TIndexTag> entry;
    if (index->Version() == 6)
        entry = std::make_unique<TMdx7Tag>();
    else
        entry = std::make_unique<TMdx4Tag>();
    const std::vector<std::string> names = index->TagNames();
    std::vector<TDeclinedTag> tags;
    for (int32_t i = 0; i < index->TagCount(); ++i) {
        index->SelectTag(i);
        if (index->SelectedTag() != i || index->CurrentTagHeader() == nullptr)
            throw EDbfError(EDbfError::ekIndexDamaged, STRING_INVALID_DBF_FILE);
        TDeclinedTag tag;
        tag.Name = names[size_t(i)];
        tag.Expression = TagExpression(index->CurrentTagHeader());
        try {
            TDbfParser probe(&table);
            probe.SetExpression(tag.Expression);
            TagKeyTypeOf(probe);
        } catch (const platform::Exception& e) {
            throw EDbfError(EDbfError::ekInvalidDefinition, tag.Name + ": " + e.what());
        }
        // A key that is not a bare field is flagged in the tag table.
        entry->Point(index->TagEntryAt(i));
        if ((entry->KeyFormat() & 0x10) == 0) tag.Options.Include(ixExpression);
        if (index->Descending()) tag.Options.Include(ixDescending);
        if (index->UniqueMode() == umDistinct) tag.Options.Include(ixPrimary);
        if (index->UniqueMode() == umUnique) tag.Options.Include(ixUnique);
        tags.push_back(std::move(tag));
    }
    return tags;
}

// The new file is built beside the declined one under a new name of its own
// that nobody can guess ahead (made exclusively: no link or file another
// user put there is written), with the same extension, so that it is an
// MDX file too: "lipidia~Xq3…k.mdx". What a rebuild cut short left is
// deleted first.
std::string NewTemporary(const std::string& fileName) {
    const std::string ext = ExtractFileExt(fileName);
    const std::string prefix = platform::NameOf(fileName.substr(0, fileName.size() - ext.size())) + "~";
    std::unique_ptr<platform::TFolder> folder = platform::OpenFolder(platform::FolderOf(fileName));
    platform::DeleteTemporaries(*folder, prefix, ext);
    std::string name;
    folder->CreateTemporary(prefix, ext, name);
    return folder->PathOf(name);
}

}  // namespace

std::optional<TDeclinedIndex> DescribeDeclinedIndex(TDbfFile& table) {
    if (table.DeclinedIndex().empty()) return std::nullopt;
    TDeclinedIndex result;
    result.FileName = ProductionIndexName(table);
    result.Reason = table.DeclinedIndex();
    try {
        result.Tags = ReadTags(table, result.FileName);
    } catch (const platform::Exception& e) {
        result.Obstacle = platform::Format(STRING_INDEX_TAGS_UNREADABLE, e.what());
        return result;
    }
    const std::string problem = TableCollationProblem(table);
    if (!problem.empty()) result.Obstacle = platform::Format(STRING_TABLE_COLLATION_MISSING, problem.c_str());
    return result;
}

TIndexVerifyResult RebuildDeclinedIndex(TDbfFile& table, const TDeclinedIndex& declined) {
    if (!declined.Obstacle.empty())
        throw EDbfError(EDbfError::ekOther, platform::Format(STRING_INDEX_NOT_REBUILT, declined.FileName.c_str(),
                                                             declined.Obstacle.c_str()));
    if (table.Mode() != pmExclusiveOpen && table.Mode() != pmExclusiveCreate)
        throw EDbfError(EDbfError::ekExclusiveRequired, STRING_NEED_EXCLUSIVE_ACCESS);
    const std::string temporary = NewTemporary(declined.FileName);
    TIndexVerifyResult verified;
    try {
        std::unique_ptr<TIndexFile> index = NewIndexFile(table, temporary, pmExclusiveCreate, true);
        index->SetHeaderName(ExtractFileName(declined.FileName));
        index->Open();
        // Tag by tag, as each would be made on its own.
        for (const TDeclinedTag& tag : declined.Tags) {
            index->AddTag(tag.Expression, tag.Name, tag.Options);
            RegenerateIndex(table, *index, tag.Name);
        }
        verified = VerifyIndexFile(*index);
        if (!verified.Ok())
            throw EDbfError(EDbfError::ekIndexDamaged,
                            "the rebuilt index does not verify: " +
                                (verified.Faults.empty() ? std::string() : verified.Faults.front()));
        if (!index->Sync() || index->WriteError()) throw WriteFailure(true);
        index->Close();
    } catch (...) {
        platform::DeleteFile(temporary);
        throw;
    }
    if (!platform::RenameFile(temporary, declined.FileName)) {
        platform::DeleteFile(temporary);
        throw WriteFailure(true);
    }
    const std::string folder = ExtractFilePath(declined.FileName);
    const bool synced = platform::SyncDirectory(folder.empty() ? "." : folder);
    table.SetDeclinedIndex("", "");
    if (TIndexSupport* support = table.IndexSupport()) support->OpenProductionIndex(table);
    table.CheckChangesAllowed();
    if (table.ProductionIndex() == nullptr)
        throw EDbfError(EDbfError::ekNotFound, platform::Format(STRING_INDEX_NOT_EXIST, declined.FileName.c_str()));
    if (!synced) throw WriteFailure(true);
    return verified;
}

}  // namespace dbf
