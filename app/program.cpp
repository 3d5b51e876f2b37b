#include "app/program.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

#include "app/dialogs.h"
#include "app/first_start.h"
#include "app/pictures.h"
#include "app/principal.h"
#include "app/secondary.h"
#include "app/session_end.h"
#include "app/settings.h"
#include "engine/dataset/db_dataset.h"

namespace lipidia {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    return true;
}

void SetupLocale(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point.at(0).unicode() < 0x80)
        dbf::SetDecimalSeparator(static_cast<char>(point.at(0).unicode()));
}

int RunLipidia(int argc, char** argv) {
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lipidia"));
    QApplication::setDesktopFileName(QStringLiteral("lipidia"));
    QApplication::setWindowIcon(ProgramIcon());
    SetupLocale(app);
    OfferFirstRegister(ApplyRegisterFolder());

    TSecondaryFactories& factories = SecondaryFactories();
    std::unique_ptr<QObject> report;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<QDialog> about, chart;
    try {
        if (factories.CreateReport) report = factories.CreateReport();
        form = std::make_unique<TForm1>();
        if (report && factories.AttachReport) factories.AttachReport(*report, *form);
        if (factories.CreateAbout) about.reset(factories.CreateAbout(*form));
        if (factories.CreateChart) chart.reset(factories.CreateChart(*form));
    } catch (const std::exception& e) {
        chart.reset();
        about.reset();
        form.reset();
        report.reset();
        ShowStartupFailure(e);
        return 1;
    }
    form->AboutForm = about.get();
    form->GraphicForm = chart.get();
    WatchSessionEnd(*form);
    form->show();
    const int code = TApplication::exec();
    // The windows go first, then the main window closes its table.
    chart.reset();
    about.reset();
    form.reset();
    report.reset();
    return code;
}

}  // namespace lipidia
