// The main window: the borderless register window that shows the current
// record of the table, with its field controls and its commands.
//
// Record commands and what they do in each state of the table:
//
//   STATE            Nouveau        Modifier  Valider       Annuler   Supprimer (Oui)
//   browse, records  insert         edit      focus only    focus     delete, success box
//   browse, empty    insert         insert    focus only    focus     failure box
//   edit             post*, insert  nothing   post, browse  cancel    post, delete, success
//   insert           post*, insert  nothing   post, browse  cancel    post, delete, success
//
//   * post when modified, else cancel. A save that fails (Valider, or
//   Nouveau's save of the pending record) and a refused Modifier cancel and
//   say what was not done and why; so does Valider when the arrows changed
//   values of a record not being edited. Supprimer turns any error into the
//   failure box; the navigation pictures let errors reach the default error
//   box.
#pragma once

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dbcontrols.h"
#include "app/decorations.h"
#include "app/help.h"
#include "app/magnetic.h"
#include "app/pictures.h"
#include "engine/dataset/dbf.h"

namespace lipidia {

// Messages of the record commands and the quit question (the trailing
// blanks are part of them).
extern const QString kQuitQuestion;
extern const QString kDeleteQuestion;
extern const QString kDeleteDone;
extern const QString kDeleteFailed;

// The help file, and the author shown at the bottom of the window.
extern const QString kHelpFile;
extern const QString kAuthorCredit;
extern const QString kAuthorMail;

// Today's date in the locale's short date form, with two-digit day and
// month and a four-digit year so that it fills the date mask.
QString ShortDateText(const QDate& date);

// The top-left corner that centres a window of the given size over the
// owner window: half the difference of their sizes from the owner's corner.
QPoint CentredOver(const QWidget& owner, const QSize& size);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window and opens the table; the table's errors leave the
    // constructor (the program then cannot start).
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // -- the table ---------------------------------------------------------
    std::unique_ptr<dbf::TDbf> Dbf1;
    std::unique_ptr<dbf::TDataSource> DataSource1;
    void Dbf1CalcFields(dbf::TDataSet& dataSet);

    // -- field controls ----------------------------------------------------
    TDBSearchEdit* DBSearchEdit1;
    TDBEdit* EditNOM;
    TDBEdit* EditPRENOM;
    TDBMaskEdit* EditNAISSANCE;
    TDBMaskEdit* EditEXAMEN;
    TDBComboBox* EditSEXE;
    TDBAdvSpinEdit* EditCT;
    TDBAdvSpinEdit* EditHDL;
    TDBAdvSpinEdit* EditTG;
    TDBAdvSpinEdit* EditAPOA1;
    TDBAdvSpinEdit* EditAPOB;
    TDBFloatEdit* EditVLDL;
    TDBFloatEdit* EditLDL;
    TDBFloatEdit* EditCTHDL;
    TDBFloatEdit* EditLDLHDL;
    TDBFloatEdit* EditCTTG;
    TDBFloatEdit* EditTGCT;
    TDBFloatEdit* EditAPOBAPOA;
    TDBAdvSpinEdit* EditLPA;
    TDBAdvSpinEdit* EditPHOSLDL;
    TDBAdvSpinEdit* EditAGL;
    QPushButton* Button1;  // off-screen focus holder

    // -- command pictures --------------------------------------------------
    TImage* Image33;  // Nouveau
    TImage* Image13;  // Modifier
    TImage* Image1;   // Valider
    TImage* Image15;  // Annuler
    TImage* Image16;  // Supprimer
    TImage* Image12;  // Graphique
    TImage* Image11;  // Imprimer
    TImage* Image10;  // Aide
    TImage* Image5;   // A propos
    TImage* Image4;   // Quitter
    TImage* Image19;  // first record
    TImage* Image17;  // previous record
    TImage* Image18;  // next record
    TImage* Image20;  // last record
    TImage* Image14;  // go to the search box
    TUrlLabel* MailLabel;

    THHComp HHComp1;
    TMagnetic* Magnetic1;

    // -- secondary windows (app/windows/), set by the program entry --------
    QDialog* AboutForm = nullptr;
    QDialog* GraphicForm = nullptr;
    std::function<void()> PrintCommand;

    // -- handlers ----------------------------------------------------------
    bool AskConfirmation(const QString& message);
    void Image33Click();  // Nouveau
    void Image13Click();  // Modifier
    void Image1Click();   // Valider
    void Image15Click();  // Annuler
    void Image16Click();  // Supprimer
    void Image12Click();  // Graphique
    void Image11Click();  // Imprimer
    void Image10Click();  // Aide
    void Image5Click();   // A propos
    void PopupMenu1Popup();  // Quitter, and a right click on the surface
    void Image19Click();  // first
    void Image17Click();  // previous
    void Image18Click();  // next
    void Image20Click();  // last
    void Image14Click();  // search box
    void ShowHistory();   // F2: the patient's history
    void ShowTypedResults();  // F4: the values typed with the keyboard

    // Writes lab values (field name, g/l) into the current record and saves
    // it as Modifier, the arrows and Valider would; a refusal is said as
    // theirs. lsNotEditable: the record could not be edited (nothing
    // written); lsNotSaved: the save failed (the record as the file holds
    // it is shown again).
    enum TLabSave { lsSaved, lsNotEditable, lsNotSaved };
    TLabSave SaveLabValues(const std::vector<std::pair<std::string, double>>& values);

    // The session ends (logout, shutdown, a termination signal): true when
    // the program may end. When it may ask, it asks the quit question and
    // "&Non" keeps the program and a pending edit; when it may not, a
    // pending change is saved (an unchanged record is let go), as a move
    // would save it. Nothing pending is lost unsaid.
    bool SessionEnding(bool mayAsk);
    // Ends the program: the windows close without asking again.
    void Terminate();
    // The quit question, or, when the record shown has changes not yet
    // saved, whether to save them first: true when the program may end
    // (saved, let go, or nothing pending and "&Oui").
    bool MayQuit();
    // Edit or insert state with a value changed (in a field or in a box).
    bool HasPendingChanges() const;

    // The field controls in tab order (spin fields are no tab stops).
    QList<QWidget*> TabOrder() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Closing from the window manager (title-bar button, Alt+F4) asks the
    // quit question as "Quitter" does.
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildDataset();
    void BuildSurface();
    void BuildControls();
    void OpenIfClosed();
    // A save that did not happen: back to the record as the file holds it,
    // then the message saying what was not saved and why.
    void RefuseSave(const std::exception& error);
    // An edit that could not start (Modifier, or a keystroke in a box):
    // back to browse state, the reason said; a record deleted meanwhile
    // gives way to the one that follows it.
    void RefuseEdit(const std::exception& error);
    QString CurrentRecordName() const;
    // Tells screen readers which record is shown now.
    void AnnounceRecord();
    // The boxes that edit the record's text, and the keys they edit with.
    bool IsRecordTextBox(const QWidget* w) const;
    static bool IsTextEditingKey(const QKeyEvent& e);
    TImage* AddCommand(TPicture picture, int left, int top, bool hand, void (TForm1::*handler)());
    bool firstShow_ = true;
    bool terminating_ = false;
};

}  // namespace lipidia
