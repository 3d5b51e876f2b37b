// dbftool init DIR: an empty register in DIR, as the program makes it at
// its first start: "lipidia.dbf" with its memo file and its index (tag
// NOMINDEX on NOM), readable by its owner only (and by the folder's group
// in a group folder of the user's, platform::NewFileMode). The folder is
// made when missing; a folder open to others is warned about.
#include <cstdio>
#include <string>

#include "app/register_file.h"
#include "tools/dbftool.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

int RunInit(const Args& args) {
    if (args.size() != 1) throw UsageError{"expected one DIR"};
    WarnIfOpenFolder(args[0]);
    const std::string existing = lipidia::ExistingRegisterFile(args[0]);
    if (!existing.empty()) {
        std::fprintf(stderr, "dbftool init: %s\n", lipidia::RegisterNameTaken(existing).c_str());
        return 1;
    }
    std::printf("%s\n", lipidia::CreateRegister(args[0]).c_str());
    return 0;
}

DbfToolCommand regInit("init", "init DIR", &RunInit);

}  // namespace
}  // namespace dbftool
