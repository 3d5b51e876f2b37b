// Pictures of the secondary windows, for people to look at
// (scripts/screenshot.sh): chart_window.png (the chart window over the main
// window, as the screen shows it), chart.png (the chart window alone),
// about_window.png, about.png, sheet.pdf (the printed sheet of the first
// record), history.png (the history window of DUPONT Jean, LDL goal
// 1,30 g/l) and history.pdf (its follow-up sheet). The register is the one
// in LIPIDIA_DIR.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <cstdio>
#include <memory>

#include "app/principal.h"
#include "app/program.h"
#include "app/secondary.h"
#include "app/windows/histogramme.h"
#include "app/windows/historique.h"
#include "app/windows/impression.h"
#include "app/windows/propos.h"

namespace {

void Settle(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool SavePicture(const QPixmap& picture, const QString& path) {
    const bool ok = picture.save(path);
    std::printf("%s%s\n", qPrintable(path), ok ? "" : " (failed)");
    return ok;
}

// What the screen shows around a window (its region applied by the
// window system), with a border of the window below.
QPixmap ScreenAround(QWidget* w, int border) {
    QScreen* screen = w->screen();
    const QRect g = w->frameGeometry().adjusted(-border, -border, border, border);
    return screen->grabWindow(0, g.x(), g.y(), g.width(), g.height());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lipidia_windows_shots DIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    lipidia::SetupLocale(app);
    const QDir out(QString::fromLocal8Bit(argv[1]));

    lipidia::TSecondaryFactories& f = lipidia::SecondaryFactories();
    std::unique_ptr<QObject> report = f.CreateReport();
    auto form = std::make_unique<lipidia::TForm1>();
    f.AttachReport(*report, *form);
    std::unique_ptr<QDialog> about(f.CreateAbout(*form));
    std::unique_ptr<QDialog> chart(f.CreateChart(*form));
    form->AboutForm = about.get();
    form->GraphicForm = chart.get();
    form->show();
    Settle();
    bool ok = true;

    // The sheet first: the chart window has never been shown.
    auto* sheet = qobject_cast<lipidia::TQuickReportImage*>(report.get());
    qputenv("LIPIDIA_PRINT_PDF", out.filePath("sheet.pdf").toLocal8Bit());
    sheet->FillLabels(*form);
    ok &= sheet->Print(qobject_cast<lipidia::TGraphicForm*>(chart.get()));
    std::printf("%s\n", qPrintable(out.filePath("sheet.pdf")));

    chart->show();
    Settle(40);
    ok &= SavePicture(chart->grab(), out.filePath("chart.png"));
    ok &= SavePicture(ScreenAround(chart.get(), 12), out.filePath("chart_window.png"));
    chart->hide();

    about->move(lipidia::CentredOver(*form, about->size()));
    about->show();
    Settle(40);
    ok &= SavePicture(about->grab(), out.filePath("about.png"));
    ok &= SavePicture(ScreenAround(about.get(), 12), out.filePath("about_window.png"));
    about->hide();

    // The history of a patient with several examinations.
    if (form->Dbf1->Locate("NOM", platform::TVariant(std::string("DUPONT")), {})) {
        auto get = [&](const char* n) { return form->Dbf1->FieldByName(n).AsString(); };
        lipidia::THistoriqueForm history(*form, lipidia::TPatient{get("NOM"), get("PRENOM"), get("NAISSANCE")});
        history.GoalBox->setCurrentIndex(3);  // 1,30 g/l
        history.show();
        Settle(40);
        ok &= SavePicture(history.grab(), out.filePath("history.png"));
        qputenv("LIPIDIA_PRINT_PDF", out.filePath("history.pdf").toLocal8Bit());
        ok &= history.PrintSheet();
        std::printf("%s\n", qPrintable(out.filePath("history.pdf")));
        history.hide();
    }

    chart.reset();
    about.reset();
    form.reset();
    report.reset();
    return ok ? 0 : 1;
}
