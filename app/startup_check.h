// The check of the register when the program starts: cheap (header against
// the file, the index's tags), with every index entry verified when the
// register is small enough for that to stay under a second. When it finds
// damage it says so and, when the damage is the kind a repair removes,
// offers the repair (the index rebuilt from the records, a record cut short
// by a power cut removed, a name index made for another collation made
// again for the register's), unless another program has the register open.
#pragma once

#include <QString>

class QWidget;

namespace lipidia {

// Up to this many records every index entry is verified at start (0.4 s on
// a 100,000-record register here; the check passes a second near 230,000).
inline constexpr int kFullCheckRecords = 100000;

// Warns, one box per folder, when the register folder or the lab files
// incoming folder lets users outside the user's groups write in it
// (platform::FolderTrust): they could replace or delete the files there,
// and the files made there are kept private.
void WarnAboutOpenFolders(const QString& registerFolder);

// Checks the register table (nothing happens when it does not exist) and
// talks to the user about what it found; owner may be nullptr.
void CheckRegisterAtStart(const QString& table, QWidget* owner);

}  // namespace lipidia
