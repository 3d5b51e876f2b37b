// The patient's history window: every examination of the patient of the
// main window's current record, as a table and as a trend chart, with the
// LDL goal and the printed follow-up sheet. F2 in the main window opens it
// (OpenHistory); it is modal and reads the register through a dataset of
// its own, so the main window's record stays where it is until a double
// click on a row makes that examination the current one.
//
// Keys: Escape or a right click closes it, F1 shows its help page, F5
// reads the register again; Tab goes from the table to the goal and the
// buttons, Enter on a row opens that examination as a double click does.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <memory>
#include <vector>

#include "app/history/examinations.h"
#include "app/history/goals.h"
#include "app/windows/trend.h"

namespace lipidia {

class TForm1;

// The messages when there is no history to show.
extern const QString kHistoryEmptyRegister;
extern const QString kHistoryNoName;
extern const QString kHistoryRecordGone;

// The window's title for a patient: "Historique – NOM Prénom (né(e) le …)".
QString HistoryTitle(const QString& nom, const QString& prenom, const QString& naissance);

class THistoriqueForm : public QDialog {
    Q_OBJECT
public:
    THistoriqueForm(TForm1& mainForm, const TPatient& patient, QWidget* parent = nullptr);
    ~THistoriqueForm() override;

    const std::vector<TExamination>& Examinations() const { return exams_; }
    // The record chosen by a double click (0: none).
    int32_t ChosenRecNo() const { return chosen_; }

    QLabel* TitleLabel;
    QLabel* CountLabel;
    TTrendWidget* Chart;
    QTableWidget* Table;
    // "aucun", then the goals of kLdlGoals: the patient's own goal, kept in
    // the register folder's goals table (TLdlGoals) for every workstation.
    QComboBox* GoalBox;
    QPushButton* PrintButton;
    QPushButton* CloseButton;

    // Reads the register again and shows what it holds now.
    void Reload();
    // The printed sheet of what the window shows; false: no printer.
    bool PrintSheet();
    // The goal chosen, or nullopt.
    std::optional<double> Goal() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill();
    void Choose(int row);
    TForm1& mainForm_;
    TPatient patient_;
    std::unique_ptr<THistoryRegister> register_;
    std::unique_ptr<TLdlGoals> goals_;
    std::vector<TExamination> exams_;
    int32_t chosen_ = 0;
};

// F2 in the main window: posts a pending change as the search box does,
// then shows the history of the current record's patient; a short message
// when the register is empty or the record has no name.
void OpenHistory(TForm1& form);

}  // namespace lipidia
