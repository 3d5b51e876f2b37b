// The program entry: the application object, its fixed title, the four
// objects of the program in their order, and one message loop.
#pragma once

#include <QApplication>

namespace lipidia {

// The application object. An error that escapes an event handler reaches
// the default error box and the program continues.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Loads Qt's own French texts (standard buttons, edit menus) for the
// user's locale, and sets the engine's decimal separator from it.
void SetupLocale(QApplication& app);

// Runs the program; returns the process's exit code.
int RunLipidia(int argc, char** argv);

}  // namespace lipidia
