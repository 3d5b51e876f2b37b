/*
 * Finds the command named on the command line in a map filled by static objects and turns its
 * outcome into an exit code. Main first strips leading options, then answers help and version
 * requests, then runs the command on the remaining arguments. A UsageError or std::exception
 * thrown by the command ends as a message on stderr.
 */
#include "tools/dbftool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

#include "platform/exceptions.h"
#include "tools/tool_util.h"

namespace dbftool {
namespace {

struct Entry {
    const char* usage;
    int (*run)(const Args&);
};

// A function-local static is built on first use, so registering objects in other files can be
// constructed in any order.
std::map<std::string, Entry>& Registry() {
    static std::map<std::string, Entry> commands;
    return commands;
}

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: dbftool COMMAND ARGS...\n"
                 "options, before COMMAND:\n"
                 "  --no-sync  changes are not forced to the disk one by one (bulk loads)\n"
                 "commands:\n");
    for (const auto& [name, entry] : Registry()) std::fprintf(out, "  dbftool %s\n", entry.usage);
}

}  // namespace

DbfToolCommand::DbfToolCommand(const char* name, const char* usage, int (*run)(const Args&)) {
    // The usage pointer is kept, not its text, so it must outlive the registry. A repeated name
    // replaces the earlier entry.
    Registry()[name] = Entry{usage, run};
}

}  // namespace dbftool

int main(int argc, char** argv) {
    using namespace dbftool;
    // Options before the command.
    while (argc >= 2 && std::strcmp(argv[1], "--no-sync") == 0) {
        SetSyncWrites(false);
        // Shifting makes "--no-sync info T" look like "info T", so argv[1] is the command below.
        --argc;
        ++argv;
    }
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("dbftool (Lipidia) %s\n", LIPIDIA_VERSION);
        return 0;
    }
    auto it = Registry().find(argv[1]);
    if (it == Registry().end()) {
        std::fprintf(stderr, "dbftool: unknown command \"%s\"\n", argv[1]);
        PrintUsage(stderr);
        return 2;
    }
    Args args(argv + 2, argv + argc);
    // COMMAND --help: the command's usage, on the standard output.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::printf("usage: dbftool %s\n", it->second.usage);
        return 0;
    }
    try {
        return it->second.run(args);
    } catch (const UsageError& e) {
        // UsageError does not derive from std::exception, so it needs its own handler.
        std::fprintf(stderr, "dbftool %s: %s\nusage: dbftool %s\n", argv[1], e.message.c_str(),
                     it->second.usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
