// The program's standard boxes: the confirmation question, the plain
// message, the application's default error box and the start-up failure
// box, and the guard that routes a command's uncaught error to the default
// error box.
#pragma once

#include <QMessageBox>
#include <QString>
#include <exception>

class QWidget;

namespace lipidia {

// The application title: the task-bar entry and the boxes' caption.
inline constexpr const char* kAppTitle = "LIPIDIA 1.0";

// A question with the icon and caption given, buttons "&Oui" (default,
// Enter, unless yesIsDefault is false: then "&Non") and "&Non" (Escape),
// modal and centred over the owner. True only for "&Oui".
bool AskYesNo(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& message,
              bool yesIsDefault = true);

// AskYesNo with the question icon and caption "Confirmation".
bool AskConfirmation(QWidget* owner, const QString& message);

// The answers to a record not yet saved when the program is to end.
enum TPendingAnswer { paSave, paDiscard, paCancel };

// Question icon, caption "Confirmation", buttons "&Enregistrer" (default,
// Enter), "&Ne pas enregistrer" and "Annuler" (Escape), modal and centred
// over the owner.
TPendingAnswer AskSavePending(QWidget* owner, const QString& message);

// No icon, caption "LIPIDIA 1.0", one "OK" button, centred on the screen.
void ShowMessage(const QString& message);

// Warning icon, caption "LIPIDIA 1.0", one "OK" button, over the active
// window: what the program could not do for the user, and why.
void ShowWarning(const QString& message);

// The application's default error box: stop icon, caption "LIPIDIA 1.0",
// the message with a full stop added when it has none. The silent abort
// shows nothing.
void ShowException(const std::exception& error);
void ShowErrorText(const QString& message);

// The last-chance box when the program cannot start: caption "Erreur
// d'application", naming the error's class and message. Also written to
// the standard error stream.
void ShowStartupFailure(const std::exception& error);
// The same box with a text of the program's own, followed by the error's
// class and message for whoever looks after the machines.
void ShowStartupFailure(const QString& text, const std::exception& error);

// The class name of an error as a user would see it ("EDbfError").
QString ErrorClassName(const std::exception& error);

// Runs a handler; an error it lets through reaches the default error box
// and the program continues.
template <typename F>
void Guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

}  // namespace lipidia
