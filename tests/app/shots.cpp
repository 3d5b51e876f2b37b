// Pictures of the main window in a few states, for people to look at
// (scripts/screenshot.sh): browse.png, nouveau.png (a new record),
// modifier.png (editing, a value stepped), quit_question.png (the
// confirmation box over the window), help.png (the help window). The
// register is the one in LIPIDIA_DIR.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <cstdio>

#include "app/principal.h"
#include "app/program.h"

namespace {

void Settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Save(QWidget* w, const QString& path) {
    const bool ok = w->grab().save(path);
    std::printf("%s%s\n", qPrintable(path), ok ? "" : " (failed)");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lipidia_shots DIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    lipidia::SetupLocale(app);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    lipidia::TForm1 form;
    form.show();
    Settle();
    bool ok = Save(&form, out.filePath("browse.png"));

    form.Image33Click();
    Settle();
    ok &= Save(&form, out.filePath("nouveau.png"));
    form.Image15Click();

    form.Image13Click();
    for (int i = 0; i < 5; ++i) form.EditCT->Step(1);
    Settle();
    ok &= Save(&form, out.filePath("modifier.png"));
    form.Image15Click();

    // The box over the window, as the user sees them together.
    QTimer::singleShot(300, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QPixmap picture = form.grab();
        QPainter p(&picture);
        const QPoint at = box->mapToGlobal(QPoint(0, 0)) - form.mapToGlobal(QPoint(0, 0));
        p.drawPixmap(at, box->grab());
        p.end();
        const QString path = out.filePath("quit_question.png");
        ok &= picture.save(path);
        std::printf("%s\n", qPrintable(path));
        box->reject();
    });
    form.PopupMenu1Popup();

    form.Image10Click();
    Settle();
    if (QTextBrowser* browser = form.HHComp1.Browser()) ok &= Save(browser->window(), out.filePath("help.png"));
    return ok ? 0 : 1;
}
