// Where the program's fixed folder lives on this machine.
#pragma once

#include <string>

namespace platform {

// "C:\Lipidia\" -> $LIPIDIA_DIR (with a trailing '/') when set, else the
// folder set by SetConfiguredLipidiaDir, else $HOME/Lipidia/. Any other
// path: backslashes become '/', a drive letter prefix "X:" is dropped.
std::string MapPath(const std::string& windowsPath);
// The fixed folder itself (MapPath("C:\\Lipidia\\")).
std::string LipidiaDir();
// The folder the program's settings name for the fixed folder; empty for
// none. LIPIDIA_DIR still comes first.
void SetConfiguredLipidiaDir(std::string dir);

// The running program's file (empty when the system does not say).
std::string ProgramFile();
// path made absolute against the current folder (as it is when it already
// is, or when the current folder cannot be known).
std::string AbsolutePath(const std::string& path);

}  // namespace platform
