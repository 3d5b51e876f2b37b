/*
 * Shows one patient's examinations as a table and a trend chart, and lets the user move the main
 * table to one of them. OpenHistory takes the patient from the current record and runs the window;
 * Reload reads the examinations into exams_, and Fill spreads that list over the count, the table
 * and the chart. Table rows and list positions are the same numbers, and the clicks and Choose
 * rely on it. Choose keeps only a record number, which OpenHistory applies to the main table once
 * the window has closed.
 */
#include "app/windows/historique.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDate>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

#include "app/ansi.h"
#include "app/dbcontrols.h"
#include "app/dialogs.h"
#include "app/principal.h"
#include "app/secondary.h"
#include "app/today.h"
#include "app/settings.h"
#include "app/windows/suivi.h"
#include "engine/dataset/dbf.h"
#include "platform/file.h"

namespace lipidia {

const QString kHistoryEmptyRegister = QStringLiteral("Le registre est vide : il n'y a pas d'historique à afficher.");
const QString kHistoryNoName =
    QStringLiteral("L'examen en cours n'a pas de nom de patient : il n'y a pas d'historique à afficher.");
const QString kHistoryRecordGone = QStringLiteral("Cet examen n'est plus dans le registre.");

namespace {

// Light text colour, readable on the red gradient that paintEvent draws.
const QColor kCream(255, 255, 232);

QLabel* HeaderLabel(QWidget* parent, int pixels, bool bold) {
    auto* l = new QLabel(parent);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, kCream);
    l->setPalette(pal);
    return l;
}

// A white panel with rounded corners behind the chart and the table.
class TWhitePanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The area outside the rounded corners is left unpainted, so the window's gradient shows
    // there.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), 14, 14);
    }
};

}  // namespace

QString HistoryTitle(const QString& nom, const QString& prenom, const QString& naissance) {
    QString title = QStringLiteral("Historique – %1").arg(nom.trimmed());
    if (!prenom.trimmed().isEmpty()) title += QLatin1Char(' ') + prenom.trimmed();
    // A birth date without a digit, such as a mask holding only its separators "  /  /  ", counts
    // as absent and adds nothing to the title.
    if (naissance.contains(QRegularExpression(QStringLiteral("\\d"))))
        title += QStringLiteral(" (né(e) le %1)").arg(naissance.trimmed());
    return title;
}

THistoriqueForm::THistoriqueForm(TForm1& mainForm, const TPatient& patient, QWidget* parent)
    : QDialog(parent ? parent : &mainForm), mainForm_(mainForm), patient_(patient) {
    setObjectName(QStringLiteral("HistoriqueForm"));
    setModal(true);
    setWindowTitle(HistoryTitle(FromAnsi(patient.Nom), FromAnsi(patient.Prenom.value_or(std::string())),
                                FromAnsi(patient.Naissance.value_or(std::string()))));
    // 900 x 660, or the screen's room when it is smaller (1024 x 600).
    const QRect room = mainForm.screen() ? mainForm.screen()->availableGeometry() : QRect(0, 0, 900, 660);
    setMinimumSize(640, 480);
    // The minimum wins over the screen: room of 1024 x 600 gives 900 x 600, but room of 600 x 400
    // still gives 640 x 480.
    resize(qMax(640, qMin(900, room.width())), qMax(480, qMin(660, room.height())));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    TitleLabel = HeaderLabel(this, 20, true);
    TitleLabel->setText(windowTitle());
    CountLabel = HeaderLabel(this, 13, false);
    layout->addWidget(TitleLabel);
    layout->addWidget(CountLabel);

    auto* chartPanel = new TWhitePanel(this);
    auto* chartLayout = new QVBoxLayout(chartPanel);
    chartLayout->setContentsMargins(10, 8, 10, 8);
    Chart = new TTrendWidget(chartPanel);
    Chart->setObjectName(QStringLiteral("TrendChart"));
    Chart->setMinimumHeight(250);
    chartLayout->addWidget(Chart);
    layout->addWidget(chartPanel, 3);

    Table = new QTableWidget(this);
    Table->setObjectName(QStringLiteral("HistoryTable"));
    // Fill puts cell c of ExaminationCells in column c, so the headers and the cells must keep the
    // same order and number.
    Table->setColumnCount(static_cast<int>(ExaminationHeaders().size()));
    Table->setHorizontalHeaderLabels(ExaminationHeaders());
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->verticalHeader()->setVisible(false);
    // Tab leaves the table for the goal and the buttons; the arrows move
    // between the rows.
    Table->setTabKeyNavigation(false);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Must follow the line above, which sets the mode of all columns and would undo this exception
    // for the first one.
    Table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    QFont tableFont(QStringLiteral("Arial"));
    tableFont.setPixelSize(12);
    Table->setFont(tableFont);
    Table->horizontalHeader()->setFont(tableFont);
    layout->addWidget(Table, 2);

    auto* bottom = new QHBoxLayout;
    QLabel* goalCaption = HeaderLabel(this, 13, true);
    goalCaption->setText(QStringLiteral("Objectif LDL :"));
    GoalBox = new QComboBox(this);
    GoalBox->setObjectName(QStringLiteral("GoalBox"));
    // Named by its caption for screen readers (the box's own name is its
    // value).
    goalCaption->setBuddy(GoalBox);
    GoalBox->setAccessibleName(QStringLiteral("Objectif LDL"));
    GoalBox->addItem(QStringLiteral("aucun"));
    // Each goal travels as item data, so Goal() never has to parse the localized text back;
    // "aucun" at index 0 carries none.
    for (double goal : kLdlGoals) GoalBox->addItem(QLocale().toString(goal, 'f', 2) + QStringLiteral(" g/l"), goal);
    PrintButton = new QPushButton(QStringLiteral("Imprimer"), this);
    CloseButton = new QPushButton(QStringLiteral("Fermer"), this);
    // Push buttons in a QDialog are auto-default; with that off, Enter in the goal box neither
    // prints nor closes.
    for (QPushButton* b : {PrintButton, CloseButton}) b->setAutoDefault(false);
    bottom->addWidget(goalCaption);
    bottom->addWidget(GoalBox);
    bottom->addStretch(1);
    bottom->addWidget(PrintButton);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);

    goals_ = std::make_unique<TLdlGoals>(platform::FolderOf(mainForm_.Dbf1->PhysicalTableName()));
    std::optional<double> saved;
    Guarded([&] { saved = goals_->Get(patient_); });
    // Starts at 1 to skip "aucun". The tolerance absorbs rounding in the stored number; a saved
    // goal that matches no entry leaves the box on "aucun" and is not overwritten until the user
    // picks another.
    for (int i = 1; saved && i < GoalBox->count(); ++i)
        if (std::abs(GoalBox->itemData(i).toDouble() - *saved) < 0.001) GoalBox->setCurrentIndex(i);
    // Set by hand because the box's signal is connected only below; connected earlier, restoring
    // the saved goal would write it straight back to the goals table.
    Chart->Chart().Goal = Goal();
    connect(GoalBox, &QComboBox::currentIndexChanged, this, [this] {
        Chart->Chart().Goal = Goal();
        Chart->update();
        // Stored after the chart has its new goal, so the display does not wait for the write.
        // Choosing "aucun" passes nullopt.
        Guarded([this] { goals_->Set(patient_, Goal()); });
    });
    connect(PrintButton, &QPushButton::clicked, this, [this] { Guarded([this] { PrintSheet(); }); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(Table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { Choose(row); });
    connect(Chart, &TTrendWidget::examinationClicked, this, [this](int exam) { Table->selectRow(exam); });

    register_ = std::make_unique<THistoryRegister>(mainForm_.Dbf1->PhysicalTableName());
    // Comes last because Fill needs the widgets made above. It is not wrapped in Guarded as F5 is:
    // an exception from the read leaves the constructor and the window never appears.
    Reload();
}

THistoriqueForm::~THistoriqueForm() = default;

std::optional<double> THistoriqueForm::Goal() const {
    // Covers both "aucun" (0) and a box without a selection (-1).
    if (GoalBox->currentIndex() <= 0) return std::nullopt;
    return GoalBox->currentData().toDouble();
}

void THistoriqueForm::Reload() {
    // The register's dates are day first whatever the locale: the import
    // and the French date boxes write them so, and dbftool history reads
    // them so.
    exams_ = register_->Read(patient_, doDayMonthYear);
    // Reached only when Read has returned, so a read that throws leaves the previous list in
    // exams_ and on screen.
    Fill();
}

// Row r must stay exams_[r]: sorting the table by itself would make Choose and the chart's clicks
// pick the wrong examination.
void THistoriqueForm::Fill() {
    const int n = static_cast<int>(exams_.size());
    CountLabel->setText(n == 1 ? QStringLiteral("1 examen") : QStringLiteral("%1 examens").arg(n));
    Table->setRowCount(n);
    for (int r = 0; r < n; ++r) {
        const QStringList cells = ExaminationCells(exams_[static_cast<size_t>(r)]);
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
            if (c == 0 && !exams_[static_cast<size_t>(r)].Date) {
                QFont f = item->font();
                f.setItalic(true);
                item->setFont(f);
                item->setForeground(QColor(160, 0, 0));
            }
            // The table owns its items and deletes the one it replaces, so filling again leaks
            // nothing.
            Table->setItem(r, c, item);
        }
    }
    Chart->Chart().SetExaminations(exams_);
    Chart->UpdateDescription();
    Chart->update();
    // The newest dated examination in view (those without a date come
    // last), once the table has its size.
    QTimer::singleShot(0, this, [this] {
        // Searches upwards past the undated rows: with two dated rows and one undated, r = 2 is
        // skipped and row 1 is shown. The size test is there because this runs later, from the
        // event loop; with no dated row the view stays put.
        for (int r = Table->rowCount() - 1; r >= 0; --r)
            if (r < static_cast<int>(exams_.size()) && exams_[static_cast<size_t>(r)].Date) {
                Table->scrollToItem(Table->item(r, 0), QAbstractItemView::PositionAtBottom);
                break;
            }
    });
}

void THistoriqueForm::Choose(int row) {
    if (row < 0 || row >= static_cast<int>(exams_.size())) return;
    // The record number is kept rather than the row, since it still means something to the main
    // table after this window is gone.
    chosen_ = exams_[static_cast<size_t>(row)].RecNo;
    accept();
}

bool THistoriqueForm::PrintSheet() {
    TSuiviContent content;
    content.Nom = FromAnsi(patient_.Nom);
    content.Prenom = FromAnsi(patient_.Prenom.value_or(std::string()));
    content.Naissance = FromAnsi(patient_.Naissance.value_or(std::string())).trimmed();
    // The sex comes from the last examination in the list; the empty test is needed because back()
    // on an empty vector is undefined.
    content.Sexe = exams_.empty() ? QString() : FromAnsi(exams_.back().Sexe);
    content.Exams = exams_;
    content.Goal = Goal();
    content.Printed = Today();
    return TSuiviSheet(std::move(content)).Print();
}

void THistoriqueForm::paintEvent(QPaintEvent*) {
    // The main window's gradient: 256 bands from RGB(117, 0, 0) to
    // RGB(255, 121, 121).
    QPainter p(this);
    const int w = width(), h = height();
    for (int i = 0; i < 256; ++i) {
        // Each band starts where the previous one ends, so rounding leaves no gap: at width 900
        // the first two cover 0 to 3 and 3 to 7.
        const int x0 = i * w / 256, x1 = (i + 1) * w / 256;
        p.fillRect(x0, 0, x1 - x0, h, QColor(117 + i * 138 / 255, i * 121 / 255, i * 121 / 255));
    }
}

void THistoriqueForm::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // Leaves chosen_ at 0, so the main table does not move. Children that ignore the event pass it
    // up to here.
    reject();
}

void THistoriqueForm::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_F1) {
        mainForm_.HHComp1.ShowContext(QDir(QCoreApplication::applicationDirPath()).filePath(kHelpFile),
                                      kHistoryHelpContext);
        event->accept();
        return;
    }
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_F5) {
        Guarded([this] { Reload(); });
        event->accept();
        return;
    }
    // Enter on a row opens that examination, as a double click does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && Table->hasFocus() &&
        Table->currentRow() >= 0) {
        // Modifiers are not tested for this key because the keypad's Enter carries
        // Qt::KeypadModifier and would fail a comparison with NoModifier.
        event->accept();
        Choose(Table->currentRow());
        return;
    }
    QDialog::keyPressEvent(event);  // Escape closes
}

void OpenHistory(TForm1& form) {
    dbf::TDbf& t = *form.Dbf1;
    if (!t.Active()) t.Open();
    t.CheckBrowseMode();  // a pending change is posted (or dropped when there is none)
    // Tested after the post, so a first record that was still being typed counts.
    if (t.IsEmpty()) {
        ShowMessage(kHistoryEmptyRegister);
        return;
    }
    // A missing or null field gives an empty string. The text stays in the register's encoding and
    // goes through FromAnsi only for tests and display.
    auto text = [&](const char* name) {
        const dbf::TField* f = t.FindField(name);
        return f && !f->IsNull() ? f->AsString() : std::string();
    };
    TPatient patient{text("NOM"), text("PRENOM"), text("NAISSANCE")};
    // A name made only of spaces is treated as no name.
    if (FromAnsi(patient.Nom).trimmed().isEmpty()) {
        ShowMessage(kHistoryNoName);
        return;
    }
    THistoriqueForm window(form, patient);
    window.move(CentredOver(form, window.size()));
    if (window.exec() != QDialog::Accepted || window.ChosenRecNo() <= 0) return;
    t.GotoBookmark(window.ChosenRecNo());
    // The record may have gone while the window was open; comparing the position reached with the
    // one asked for detects that.
    if (t.Bookmark() != window.ChosenRecNo()) ShowMessage(kHistoryRecordGone);
}

namespace {

void Fill(TSecondaryFactories& f) { f.ShowHistory = [](TForm1& form) { OpenHistory(form); }; }

// Built during static initialization, it hands Fill over so that the history can be opened through
// ShowHistory without a direct call to this window. Nothing else here refers to it, so a linker
// taking this code from a static library could drop it.
const TRegisterSecondary reg(&Fill);

}  // namespace

}  // namespace lipidia
