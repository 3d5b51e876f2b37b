// The program run as is, with a watcher that reports each modal box it
// shows on the standard output ("BOX|caption|text|windows:N", N being the
// other top-level windows visible then) and answers it with its default
// button (or the next of the answers PROBE_ANSWERS lists, "&Non|&Oui"), so
// a test can drive the start-up from outside. With
// PROBE_INSERT_AND_QUIT set, it starts a new record in the main window once
// shown, types a name, then ends the program as the variable says: "1"
// right-clicks the window's surface, "close" closes the window as the
// window manager does, "ctrlq" presses Ctrl+Q in the name box, "term" sends
// the program SIGTERM.
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "app/principal.h"
#include "app/program.h"

namespace {

void WatchBoxes() {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    static bool clicked = !qEnvironmentVariableIsSet("PROBE_INSERT_AND_QUIT");
    QObject::connect(timer, &QTimer::timeout, [] {
        if (!clicked && !QApplication::activeModalWidget()) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<lipidia::TForm1*>(w);
                if (!form || !form->isVisible()) continue;
                clicked = true;
                // Outside this timer's handler, which must keep answering.
                QTimer::singleShot(0, form, [form] {
                    form->Image33Click();
                    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("X"));
                    QApplication::sendEvent(form->EditNOM, &key);
                    const QByteArray how = qgetenv("PROBE_INSERT_AND_QUIT");
                    if (how == "close") {
                        form->close();
                    } else if (how == "ctrlq") {
                        QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
                        QApplication::sendEvent(form->EditNOM, &quit);
                    } else if (how == "term") {
                        ::raise(SIGTERM);
                    } else {
                        const QPoint at(360, 455);
                        QContextMenuEvent event(QContextMenuEvent::Mouse, at, form->mapToGlobal(at));
                        QApplication::sendEvent(form, &event);
                    }
                });
                return;
            }
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("probe_seen").toBool()) return;
        box->setProperty("probe_seen", true);
        int others = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != box && w->isVisible()) ++others;
        std::printf("BOX|%s|%s|windows:%d\n", box->windowTitle().toUtf8().constData(),
                    box->text().toUtf8().constData(), others);
        std::fflush(stdout);
        // The next answer of PROBE_ANSWERS ("&Non|&Oui"), else the default.
        static QStringList answers = qEnvironmentVariable("PROBE_ANSWERS").split('|', Qt::SkipEmptyParts);
        QAbstractButton* b = box->defaultButton();
        if (!answers.isEmpty()) {
            const QString answer = answers.takeFirst();
            for (QAbstractButton* candidate : box->buttons())
                if (candidate->text() == answer) b = candidate;
        }
        if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
        if (b) QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
    });
    timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchBoxes)

int main(int argc, char** argv) { return lipidia::RunLipidia(argc, argv); }
