// The backup the program makes when it quits: the register's files copied
// into sauvegardes/AAAA-MM-JJ/ beside the register (one folder per day,
// the day's latest quit wins), the last N day folders kept (the settings
// file's Sauvegardes/Nombre, 10 when not set, none made when 0).
//
// A backup that could not be made is said at once (ShowQuitBackupFailure)
// and remembered in the settings file until a backup succeeds: every start
// reminds of it (RemindFailedBackup), since the practice has no recent
// copy until then.
#pragma once

#include <QDate>
#include <QString>

#include "app/today.h"

class QWidget;

namespace lipidia {

inline constexpr const char* kBackupCountKey = "Sauvegardes/Nombre";
inline constexpr int kDefaultBackupCount = 10;
// The failed backup remembered: its day (yyyy-MM-dd) and why, in French.
inline constexpr const char* kFailedBackupDayKey = "Sauvegardes/EchecJour";
inline constexpr const char* kFailedBackupReasonKey = "Sauvegardes/EchecRaison";
// The day of the last backup made.
inline constexpr const char* kLastBackupDayKey = "Sauvegardes/DerniereReussie";

struct TQuitBackup {
    QString Folder;   // the folder written, or empty
    QString Failure;  // why no sound backup was made (French), or empty
};

// Backs the register table up for the day. Nothing is made, and nothing
// failed, when the register does not exist or backups are turned off.
TQuitBackup BackupAtQuit(const QString& table, const QDate& day = Today());

// The box that says a backup at quit failed (nothing when it did not).
void ShowQuitBackupFailure(const TQuitBackup& backup);

// At start: the box that recalls a backup that failed since the last one
// made (nothing when none failed).
void RemindFailedBackup();

}  // namespace lipidia
