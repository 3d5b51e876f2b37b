/*
 * Turns Windows-style paths into paths of this machine and locates the fixed folder, the running
 * program and relative paths. MapPath leans on LipidiaDir for whatever lies under the fixed
 * folder, and LipidiaDir looks at the environment and the configured folder again at each call, so
 * a later setting takes effect at once.
 */
#include "platform/paths.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>
#include <utility>

#include "platform/file.h"

namespace platform {

namespace {
std::string& ConfiguredDir() {
    static std::string dir;
    return dir;
}
}  // namespace

void SetConfiguredLipidiaDir(std::string dir) { ConfiguredDir() = std::move(dir); }

std::string LipidiaDir() {
    const char* dir = std::getenv("LIPIDIA_DIR");
    std::string out;
    if (dir && *dir) {
        out = dir;
    } else if (!ConfiguredDir().empty()) {
        out = ConfiguredDir();
    } else {
        const char* home = std::getenv("HOME");
        out = std::string(home && *home ? home : ".") + "/Lipidia";
    }
    // No branch above leaves out empty, so back() is valid. MapPath relies on the slash added
    // here.
    if (out.back() != '/') out += '/';
    return out;
}

std::string MapPath(const std::string& windowsPath) {
    std::string p = windowsPath;
    for (char& c : p)
        if (c == '\\') c = '/';
    // The program's fixed folder, in any letter case.
    static const std::string kFixed = "c:/lipidia";
    if (p.size() >= kFixed.size()) {
        std::string head = p.substr(0, kFixed.size());
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The name must end here or go on with a slash: "C:\Lipidia2\x" is not in the fixed folder
        // and becomes "/Lipidia2/x".
        if (head == kFixed && (p.size() == kFixed.size() || p[kFixed.size()] == '/')) {
            std::string rest = p.substr(kFixed.size());
            // "/db/a" becomes "db/a", since LipidiaDir already ends with the slash.
            if (!rest.empty()) rest.erase(0, 1);
            return LipidiaDir() + rest;
        }
    }
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p.erase(0, 2);
    return p;
}

std::string ProgramFile() {
    std::string path;
    return ReadLink("/proc/self/exe", path) ? path : std::string();
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return JoinPath(cwd, path);
}

}  // namespace platform
