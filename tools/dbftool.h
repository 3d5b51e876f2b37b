// dbftool: command registry. Each command file registers its commands with a
// static DbfToolCommand object; main() dispatches on the first argument.
//
// Exit codes: 0 success, 1 engine error or "not found" (message on stderr),
// 2 usage error.
#pragma once

#include <string>
#include <vector>

namespace dbftool {

using Args = std::vector<std::string>;  // arguments after the command name

struct UsageError {
    std::string message;
};

struct DbfToolCommand {
    // usage: one line, e.g. "info TABLE"; run returns the exit code.
    DbfToolCommand(const char* name, const char* usage, int (*run)(const Args&));
};

}  // namespace dbftool
