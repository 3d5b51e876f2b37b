// The program's settings file: an INI file at the usual place,
// ~/.config/Lipidia/lipidia.conf ($XDG_CONFIG_HOME/Lipidia/lipidia.conf when
// that is set), organisation "Lipidia", application "lipidia".
//
// Keys (section/name):
//   Registre/Dossier         the register folder (LIPIDIA_DIR, when set, wins)
//   Import/DossierEntrant    the folder where the laboratory's HPRIM files arrive
//   Sauvegardes/Nombre       how many backups of the register are kept
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace lipidia {

inline constexpr const char* kRegisterFolderKey = "Registre/Dossier";

// The settings file, read afresh; a missing file reads as empty.
std::unique_ptr<QSettings> LipidiaSettings();

// Registre/Dossier of the settings file as an absolute folder (a leading
// "~/" is the home folder); empty when not set.
QString ConfiguredRegisterFolder();

// Points the engine's fixed folder "C:\Lipidia\" at the register folder
// and returns it, with its trailing '/': LIPIDIA_DIR when set, else
// ConfiguredRegisterFolder(), else ~/Lipidia/.
QString ApplyRegisterFolder();

}  // namespace lipidia
