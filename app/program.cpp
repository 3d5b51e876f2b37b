#include "app/program.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <memory>
#include <string>

#include "app/ansi.h"
#include "app/backups.h"
#include "app/dialogs.h"
#include "app/first_start.h"
#include "app/pictures.h"
#include "app/principal.h"
#include "app/secondary.h"
#include "app/session_end.h"
#include "app/settings.h"
#include "app/startup_check.h"
#include "engine/dataset/db_dataset.h"
#include "platform/file.h"

namespace lipidia {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Only exceptions derived from std::exception stop here; any other type passes through. After the
// error box the event counts as handled, hence the true result.
bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    return true;
}

void SetupLocale(QApplication& app) {
    // The program is French: the C/POSIX locale (a fresh machine's) reads
    // dates day first, numbers with a comma and months in French.
    if (QLocale().language() == QLocale::C) QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point.at(0).unicode() < 0x80)
        dbf::SetDecimalSeparator(static_cast<char>(point.at(0).unicode()));
}

namespace {

// The four objects made as at the start, then released: 0 and what was
// opened on the standard output, or 1 and the reason on the standard error.
int CheckStart() {
    TSecondaryFactories& factories = SecondaryFactories();
    try {
        // Declared before the form so that it is destroyed after it: locals go in reverse order,
        // here chart, about, form, report.
        std::unique_ptr<QObject> report;
        if (factories.CreateReport) report = factories.CreateReport();
        TForm1 form;
        if (report && factories.AttachReport) factories.AttachReport(*report, form);
        std::unique_ptr<QDialog> about(factories.CreateAbout ? factories.CreateAbout(form) : nullptr);
        std::unique_ptr<QDialog> chart(factories.CreateChart ? factories.CreateChart(form) : nullptr);
        std::printf("%s: %s, %d records\n", kAppTitle, form.Dbf1->PhysicalTableName().c_str(),
                    form.Dbf1->RecordCount());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kAppTitle, MessageText(e.what()).toLocal8Bit().constData());
        return 1;
    }
}

}  // namespace

int RunLipidia(int argc, char** argv) {
    // For whoever installs the program: --version, and --check (the start
    // without a window: the register opened, nothing asked, nothing shown).
    const std::string option = argc == 2 ? argv[1] : "";
    if (option == "--version") {
        std::printf("%s\n", kAppTitle);
        return 0;
    }
    const bool check = option == "--check";
    if (check && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lipidia"));
    QApplication::setDesktopFileName(QStringLiteral("lipidia"));
    QApplication::setWindowIcon(ProgramIcon());
    SetupLocale(app);
    const QString folder = ApplyRegisterFolder();
    if (check) return CheckStart();
    OfferFirstRegister(folder);
    const QString table = folder + QStringLiteral("lipidia.dbf");
    WarnAboutOpenFolders(folder);
    CheckRegisterAtStart(table, nullptr);
    RemindFailedBackup();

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
        if (!platform::FileExists(table.toStdString())) ShowStartupFailure(MissingRegisterText(folder), e);
        else ShowStartupFailure(e);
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
    // The register is closed now: a copy of it, unless another program
    // still uses it.
    const TQuitBackup backup = BackupAtQuit(table);
    if (!SessionEnded()) ShowQuitBackupFailure(backup);
    return code;
}

}  // namespace lipidia
