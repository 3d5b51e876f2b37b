// The main window's keys for its commands, so that every command and move
// can be reached without the mouse. The usual keys where a usage exists
// (Ctrl+N new, Ctrl+S save, Ctrl+P print, Ctrl+Q quit, Ctrl+F find,
// Ctrl+Home/Ctrl+End and Page Up/Page Down to move); F1 stays the help
// context, F2 and F3 are left to the history and the laboratory import.
// The main window previews the keys, so they work whatever box has the
// focus; the boxes keep their own keys otherwise.
#pragma once

#include <QKeyCombination>
#include <QString>
#include <vector>

class QKeyEvent;

namespace lipidia {

class TForm1;

struct TCommandKey {
    const char* Command;      // the caption, or the move's name
    QKeyCombination Key;
    void (TForm1::*Handler)();
    const char* Description;  // for screen readers and the help page
};

// In the window's order: the ten commands, the four moves, the search box.
const std::vector<TCommandKey>& CommandKeys();

// The command of a key press, or nullptr.
const TCommandKey* CommandForKey(const QKeyEvent& event);

// The key as the help page and the screen readers give it ("Ctrl+N").
QString KeyText(const TCommandKey& key);

}  // namespace lipidia
