// dbftool import-hprim TABLE FILE... [--map FILE] [--dry-run]: lab results
// in HPRIM files appended to a register, one record per message, through
// the dataset in shared mode (the program may have the register open).
// One French line per message on stdout.
//
// Exit codes: 0 every file read (duplicates and messages without a lipid
// panel included), 1 a file or a message rejected, or the register could
// not be opened, 2 usage errors (a mapping file that cannot be read too).
#include <cstdio>
#include <string>
#include <vector>

#include "hprim/hprim_import.h"
#include "platform/datetime.h"
#include "platform/file.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

hprim::TDate Today() {
    int year, month, day;
    platform::DecodeDate(platform::Date(), year, month, day);
    return {year, month, day};
}

hprim::TMapping LoadMapping(const std::string& path) {
    std::string text;
    try {
        text = platform::ReadWholeFile(path);
    } catch (const platform::EFOpenError&) {
        throw UsageError{"cannot read the mapping file \"" + path + "\""};
    }
    try {
        return hprim::TMapping::WithFile(text);
    } catch (const hprim::TMappingError& e) {
        throw UsageError{"mapping file \"" + path + "\", line " + std::to_string(e.Line) + ": " + e.Message};
    }
}

int RunImportHprim(const Args& args) {
    std::string table, mapPath;
    std::vector<std::string> files;
    hprim::TImportOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--dry-run") {
            options.DryRun = true;
        } else if (a == "--map") {
            if (i + 1 >= args.size()) throw UsageError{"--map needs a FILE"};
            mapPath = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"unknown option \"" + a + "\""};
        } else if (table.empty()) {
            table = a;
        } else {
            files.push_back(a);
        }
    }
    if (table.empty() || files.empty()) throw UsageError{"expected TABLE FILE..."};
    if (!options.DryRun) WarnIfOpenFolderOf(table);
    hprim::TMapping mapping = mapPath.empty() ? hprim::TMapping() : LoadMapping(mapPath);
    options.Today = Today();

    hprim::TRegisterImport import(table, std::move(mapping), options);
    bool rejected = false;
    std::vector<hprim::TFileReport> reports;
    for (const std::string& file : files) {
        if (!import.Stopped().empty()) {
            std::printf("%s : non lu, l'import s'est arrêté sur une erreur d'écriture.\n", file.c_str());
            rejected = true;
            continue;
        }
        hprim::TFileReport report = import.ImportFile(file);
        if (!report.Rejection.empty()) std::printf("%s : fichier rejeté, %s.\n", file.c_str(), report.Rejection.c_str());
        for (const hprim::TMessageReport& m : report.Messages) std::printf("%s : %s\n", file.c_str(), m.Line.c_str());
        rejected = rejected || report.Rejected();
        reports.push_back(std::move(report));
    }
    std::printf("%s\n", hprim::SummaryText(reports, options.DryRun, import.Stopped()).c_str());
    return rejected || !import.Stopped().empty() ? 1 : 0;
}

DbfToolCommand regImportHprim("import-hprim", "import-hprim TABLE FILE... [--map FILE] [--dry-run]", &RunImportHprim);

}  // namespace
}  // namespace dbftool
