// The backup the program makes when it quits: the register's files copied
// into sauvegardes/AAAA-MM-JJ/ beside the register (one folder per day,
// the day's latest quit wins), the last N day folders kept (the settings
// file's Sauvegardes/Nombre, 10 when not set, none made when 0). Made only
// when no other program has the register open for changes.
#pragma once

#include <QDate>
#include <QString>

#include "app/today.h"

namespace lipidia {

inline constexpr const char* kBackupCountKey = "Sauvegardes/Nombre";
inline constexpr int kDefaultBackupCount = 10;

// Backs the register table up for the day; answers the folder written, or
// an empty text when none was (not there, in use, turned off, failed: the
// reason goes to the standard error stream).
QString BackupAtQuit(const QString& table, const QDate& day = Today());

}  // namespace lipidia
