// dbftool locate TABLE FIELDS VALUE [--partial] [--ignore-case]
//
// Finds a record through the table dataset, as the program's search box
// does: through the index whose expression is FIELDS when the table has one
// (its production index tags count), else by scanning in physical order.
// Prints the way taken and the record found, one "NAME=value" line per
// field; exits 1 when no record matches.
//
// Text on the command line and in the output is UTF-8; the dataset works in
// the program's ANSI code page.
#include <cstdio>
#include <string>

#include "engine/dataset/dbf.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "tools/dbftool.h"

namespace {

int RunLocate(const dbftool::Args& args) {
    std::vector<std::string> positional;
    dbf::TLocateOptions options;
    for (const std::string& a : args) {
        if (a == "--partial") options.Include(dbf::loPartialKey);
        else if (a == "--ignore-case") options.Include(dbf::loCaseInsensitive);
        else if (a.size() > 2 && a.compare(0, 2, "--") == 0) throw dbftool::UsageError{"unknown option " + a};
        else positional.push_back(a);
    }
    if (positional.size() != 3) throw dbftool::UsageError{"expected TABLE FIELDS VALUE"};

    // A relative table path is taken from the current folder (the dataset
    // would take it from the program's).
    std::string path = positional[0];
    const bool absolute = (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
                          (path.size() >= 2 && path[1] == ':');
    if (!absolute) path = platform::AbsolutePath(path);
    dbf::TDbf table;
    table.SetTableName(path);
    table.SetReadOnly(true);
    table.Open();

    const int32_t ansi = platform::GetACP();
    const std::string value = platform::Utf8ToCodePage(ansi, positional[2]);
    if (!table.Locate(positional[1], platform::TVariant(value), options)) {
        std::fprintf(stderr, "no record matches %s = \"%s\"\n", positional[1].c_str(), positional[2].c_str());
        return 1;
    }
    const std::string& through = table.LocatedThrough();
    std::printf("record %d (%s%s)\n", table.PhysicalRecNo(), through.empty() ? "scan" : "index ",
                through.c_str());
    for (int i = 0; i < table.FieldCount(); ++i) {
        dbf::TField& f = table.Fields(i);
        std::printf("%s=%s\n", f.FieldName().c_str(), platform::CodePageToUtf8(ansi, f.AsString()).c_str());
    }
    return 0;
}

dbftool::DbfToolCommand reg("locate", "locate TABLE FIELDS VALUE [--partial] [--ignore-case]", &RunLocate);

}  // namespace
