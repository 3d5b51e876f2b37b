// Where the program's fixed folder lives on this machine.
#pragma once

#include <string>

namespace platform {

// "C:\Lipidia\" -> $LIPIDIA_DIR (with a trailing '/') when set, else
// $HOME/Lipidia/. Any other path: backslashes become '/', a drive letter
// prefix "X:" is dropped.
std::string MapPath(const std::string& windowsPath);
// The fixed folder itself (MapPath("C:\\Lipidia\\")).
std::string LipidiaDir();

}  // namespace platform
