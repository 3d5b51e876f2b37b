// F3 of the main window: the laboratory's HPRIM files of the incoming
// folder imported into the register, as another workstation would append
// them, each file then moved to "traités/" or "rejetés/" with a note, and a
// summary box.
#pragma once

#include <QString>

class QWidget;

namespace lipidia {

inline constexpr const char* kIncomingFolderKey = "Import/DossierEntrant";
// The practice's own mapping rules, beside the register.
inline constexpr const char* kMappingFileName = "correspondances-hprim.txt";

// Import/DossierEntrant of the settings file (a leading "~/" is the home
// folder, a relative folder is taken from the register's), else "entrant/"
// beside the register.
QString IncomingFolder(const QString& registerFolder);

// Imports every file of the incoming folder into the register at
// tablePath and shows what was done. The register's own errors (it cannot
// be opened) reach the caller.
void ImportLabFiles(QWidget* owner, const QString& tablePath);

}  // namespace lipidia
