// Text at the edge between Qt's Unicode and the engine's bytes: field text
// is in the program's ANSI code page, as the dataset hands it out.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace lipidia {

// Unicode -> ANSI bytes (characters the code page lacks become '?').
std::string ToAnsi(const QString& text);
// ANSI bytes -> Unicode.
QString FromAnsi(std::string_view bytes);
// An error message for display: the framework's own messages are UTF-8,
// the engine's may carry ANSI bytes from a record (keys, names); valid
// UTF-8 is taken as such, anything else as ANSI.
QString MessageText(std::string_view bytes);

}  // namespace lipidia
