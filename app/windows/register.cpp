// The secondary objects join the program entry: the printed sheet, the
// About window and the chart window, and the print command of the main
// window.
#include "app/principal.h"
#include "app/secondary.h"
#include "app/windows/histogramme.h"
#include "app/windows/impression.h"
#include "app/windows/propos.h"

namespace lipidia {
namespace {

void Fill(TSecondaryFactories& f) {
    f.CreateReport = [] { return std::unique_ptr<QObject>(new TQuickReportImage); };
    f.AttachReport = [](QObject& report, TForm1& form) {
        auto* sheet = qobject_cast<TQuickReportImage*>(&report);
        if (!sheet) return;
        form.PrintCommand = [sheet, &form] { sheet->PrintCommand(form); };
    };
    f.CreateAbout = [](TForm1& form) -> QDialog* { return new TAboutForm(form); };
    f.CreateChart = [](TForm1& form) -> QDialog* { return new TGraphicForm(form); };
}

const TRegisterSecondary reg(&Fill);

}  // namespace
}  // namespace lipidia
