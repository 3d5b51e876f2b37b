// The messages of a record that cannot be edited or saved: what was not
// done, why in words of the practice, and the engine's own message for
// whoever looks after the machines. French typography: a non-breaking
// space before ":" "?" "!" ";" and inside « ».
#pragma once

#include <QString>
#include <exception>

namespace lipidia {

// Why the engine refused, in French ("un autre poste modifie cette fiche
// en ce moment." for "Record locked.").
QString RefusalReason(const std::exception& error);

// The record shown was deleted by another program since it was read.
bool IsRecordDeleted(const std::exception& error);

// A record's name as the messages give it: « NOM Prénom », or empty.
QString RecordName(const QString& nom, const QString& prenom);

// A save (Valider, or the save before a new record) that did not happen;
// the window then shows the record as the file holds it.
QString RefusedSaveText(bool newRecord, const QString& name, const std::exception& error);

// Modifier (or a keystroke's edit) refused: the record cannot be edited
// now; a record deleted meanwhile is no longer shown.
QString RefusedEditText(const QString& name, const std::exception& error);

// Nouveau refused: no new record can be started now.
QString RefusedInsertText(const std::exception& error);

// The program is to end while the record shown has changes not yet saved.
QString PendingAtQuitText(bool newRecord, const QString& name);

// Values changed with the arrows while the record was not being edited.
QString UnsavedArrowsText(const QString& name);

}  // namespace lipidia
