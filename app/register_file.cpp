/*
 * Describes the register's columns and fields and makes a new register on disk. CreateRegister
 * leads the work: it looks for names already in use, makes the folder, reserves the file names as
 * new files, creates the table on the reserved name, lets the caller add records, then builds the
 * index. The check and the reservation share one list of names. The stored columns and the
 * dataset's fields are two separate lists that must agree on names and text widths.
 */
#include "app/register_file.h"

#include <cerrno>
#include <cstring>

#include "engine/dataset/dbf.h"
#include "engine/index/dbf_idxfile.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace lipidia {

namespace {

// Lets callers append a file name directly: "data" becomes "data/", "data/" stays as it is, and an
// empty folder becomes "./". A second pass changes nothing, which matters because CreateRegister
// hands its finished folder to ExistingRegisterFile, which calls this again.
std::string WithSlash(std::string folder) {
    if (folder.empty()) return "./";
    if (folder.back() != '/') folder += '/';
    return folder;
}

// Makes the folder and any missing parent, private as the register's files
// (the group's too under a folder the group shares).
void MakeFolder(const std::string& folder) {
    // The message is built from errno, so put no other call between MakeFolders and the throw: it
    // could replace the cause.
    if (!platform::MakeFolders(folder))
        throw dbf::EDbfError(dbf::EDbfError::ekOther, platform::Format("Cannot create the folder \"%s\": %s",
                                                                       folder.c_str(), std::strerror(errno)));
}

}  // namespace

std::span<const TRegisterColumn> RegisterColumns() {
    // Static because the returned span does not own the columns; it points into this array after
    // the function has returned.
    static const TRegisterColumn columns[] = {
        {"NOM", 'C', 100, 0},      {"PRENOM", 'C', 150, 0}, {"NAISSANCE", 'C', 10, 0}, {"EXAMEN", 'C', 10, 0},
        {"CT", 'N', 6, 2},         {"HDL", 'N', 6, 2},      {"TG", 'N', 6, 2},         {"APOA1", 'N', 6, 2},
        {"APOB", 'N', 6, 2},       {"LPA", 'N', 6, 2},      {"PHOSLDL", 'N', 6, 2},    {"AGL", 'N', 6, 2},
        {"REMARQUE", 'C', 245, 0}, {"SEXE", 'C', 50, 0},    {"MEMOLDL", 'M', 10, 0},
    };
    return columns;
}

void CreateRegisterTable(dbf::TDbfFile& table, const std::string& path, uint8_t languageId,
                         std::span<const TRegisterColumn> columns) {
    dbf::CreateNewTable(table, path, columns, {.LanguageId = languageId, .UseFloatFields = true});
}

void DeclareRegisterFields(dbf::TDbf& d) {
    using dbf::TFloatField;
    using dbf::TStringField;
    auto data = [&](const char* name) { d.AddField<TFloatField>(name); };
    // The seven names declared through calc have no column in RegisterColumns. The field is
    // returned by reference so that a call can go on to configure it, as VLDL does.
    auto calc = [&](const char* name) -> TFloatField& { return d.AddField<TFloatField>(name, dbf::fkCalculated); };
    // The text widths repeat those of RegisterColumns; change both places together.
    d.AddField<TStringField>("NOM", 100);
    d.AddField<TStringField>("PRENOM", 150);
    d.AddField<TStringField>("NAISSANCE", 10);
    d.AddField<TStringField>("EXAMEN", 10);
    data("CT");
    data("HDL");
    data("TG");
    calc("VLDL").SetPrecision(6);
    calc("LDL");
    data("APOA1");
    data("APOB");
    calc("CTHDL");
    calc("LDLHDL");
    calc("CTTG");
    calc("TGCT");
    calc("APOBAPOA1");
    data("LPA");
    data("PHOSLDL");
    data("AGL");
    d.AddField<TStringField>("REMARQUE", 245);
    d.AddField<TStringField>("SEXE", 50);
    d.AddField<dbf::TBlobField>("MEMOLDL", dbf::ftMemo);
}

namespace {

// The order counts: ExistingRegisterFile reports the first name it finds, and ReserveNames undoes
// the names that come before the one that failed.
constexpr const char* kRegisterFiles[] = {"lipidia.dbf", "lipidia.dbt", "lipidia.mdx"};

[[noreturn]] void RefuseExisting(const std::string& existing) {
    throw dbf::EDbfError(dbf::EDbfError::ekOther, RegisterNameTaken(existing));
}

// Takes the register's names in the folder, each made new (O_EXCL, never
// through a link): a name another program or user took since the check
// refuses the creation instead of being cut.
void ReserveNames(const std::string& dir) {
    std::unique_ptr<platform::TFolder> folder = platform::OpenFolder(dir);
    for (const char* name : kRegisterFiles) {
        try {
            // The result is dropped; the call is made for the new, empty file it leaves under the
            // name.
            folder->OpenFile(name, platform::faReadWrite, platform::fsDenyNone, platform::ocCreateNew);
        } catch (const platform::EFOpenError& e) {
            if (e.Reason() != platform::EFOpenError::frExists) throw;
            // Gives back just the names made by this call. If "lipidia.mdx" is taken, the new .dbf
            // and .dbt are deleted and the loop stops before the .mdx, which belongs to someone
            // else. Comparing pointers is enough, as both loops walk the same array.
            for (const char* taken : kRegisterFiles) {
                if (taken == name) break;
                folder->Delete(taken);
            }
            RefuseExisting(dir + name);
        }
    }
}

}  // namespace

std::string RegisterNameTaken(const std::string& existing) {
    if (platform::KindOf(existing) == platform::fkLink)
        return platform::Format("\"%s\" is a symbolic link; the register is not made through it", existing.c_str());
    return platform::Format("\"%s\" already exists; the register is not overwritten", existing.c_str());
}

std::string ExistingRegisterFile(const std::string& folder) {
    const std::string dir = WithSlash(folder);
    for (const char* name : kRegisterFiles)
        if (platform::KindOf(dir + name) != platform::fkMissing) return dir + name;
    return {};
}

std::string CreateRegister(const std::string& folder, const std::function<void(dbf::TDbfFile&)>& fill) {
    const std::string dir = WithSlash(folder);
    // Refuses before the folder is touched. ReserveNames still has to follow, since a name can be
    // taken after this look.
    if (const std::string existing = ExistingRegisterFile(dir); !existing.empty()) RefuseExisting(existing);
    MakeFolder(dir);
    ReserveNames(dir);

    const std::string path = dir + kRegisterTable;
    dbf::TDbfFile table;
    table.SetIndexSupport(dbf::DefaultIndexSupport());
    CreateRegisterTable(table, path, 0);  // the default language driver
    // An empty std::function must not be called: it would throw std::bad_function_call.
    if (fill) fill(table);
    dbf::OpenIndex(table, "NOMINDEX", "NOM", dbf::TIndexOptions{dbf::ixExpression}, true);
    // Comes before the close and the return, so an exception raised here keeps the caller from
    // receiving a path.
    table.SyncAndCheck();
    table.CloseTable();
    return path;
}

}  // namespace lipidia
