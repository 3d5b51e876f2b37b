// The one folder under which every test and benchmark makes its files:
// $LIPIDIA_TEST_DIR when set (a folder on a network share, say), else the
// system's temporary folder ($TMPDIR, else /tmp). $LIPIDIA_TEST_PEER_DIR,
// when set, is the same folder through another mount (see Peer).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testing_dir {

inline std::string Root() {
    const char* dir = std::getenv("LIPIDIA_TEST_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : tmp.string();
}

// path as another client of the same share sees it: below
// $LIPIDIA_TEST_PEER_DIR, the folder Root() is through a second mount (the
// other workstation), when set; else path itself. Tests give it to the
// processes that stand for another program.
inline std::string Peer(const std::string& path) {
    const char* peer = std::getenv("LIPIDIA_TEST_PEER_DIR");
    const std::string root = Root();
    if (peer == nullptr || *peer == '\0' || path.compare(0, root.size(), root) != 0) return path;
    return peer + path.substr(root.size());
}

// A fresh folder Root()/PREFIX-XXXXXX (mkdtemp); "" when it cannot be made.
inline std::string MakeFolder(const std::string& prefix) {
    const std::string tmpl = Root() + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return ::mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

}  // namespace testing_dir
