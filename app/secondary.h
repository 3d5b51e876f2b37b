// How the chart window, the printed sheet and the About window join the
// program. Their files (app/windows/) register factories here with a
// static TRegisterSecondary; the program entry creates the objects in its
// fixed order and the main window's commands show them:
//
//   1. CreateReport()        the printed sheet (not a window)
//   2. TForm1                the main window
//      AttachReport(r, f)    e.g. sets f.PrintCommand
//   3. CreateAbout(f)        TAboutForm, shown by "A propos"
//   4. CreateChart(f)        TGraphicForm, shown by "Graphique"
//
// Windows made anew each time they open register a way to open them:
//
//   ShowHistory(f)           the patient's history (F2), modal
//   ShowTypedResults(f)      the typed results (F4), modal
//
// A factory left empty means the command does nothing.
#pragma once

#include <QDialog>
#include <QObject>
#include <functional>
#include <memory>

namespace lipidia {

class TForm1;

struct TSecondaryFactories {
    std::function<std::unique_ptr<QObject>()> CreateReport;
    std::function<void(QObject& report, TForm1& form)> AttachReport;
    std::function<QDialog*(TForm1& form)> CreateAbout;
    std::function<QDialog*(TForm1& form)> CreateChart;
    std::function<void(TForm1& form)> ShowHistory;
    std::function<void(TForm1& form)> ShowTypedResults;
};

TSecondaryFactories& SecondaryFactories();

struct TRegisterSecondary {
    explicit TRegisterSecondary(void (*fill)(TSecondaryFactories&)) { fill(SecondaryFactories()); }
};

}  // namespace lipidia
