// The typed-results window "Saisie des résultats": the eight measured
// values of the current record typed with the keyboard instead of stepped
// with the spin arrows. F4 in the main window opens it (OpenTypedResults).
//
// Each box starts with the value the main window shows (empty for a value
// not measured); an empty box leaves the stored value as it is. The
// cholesterols and the triglycerides may be typed in g/l or in mmol/l,
// converted as the laboratory's files are (hprim::ConvertValueText); every
// value is checked against its spin field's range. "Valider" writes the
// values into the current record and saves it through the main window's
// dataset, as Modifier, the arrows and Valider would (the record locked,
// the index kept, the save forced); a refusal is said as theirs.
//
// Keys: Tab goes from box to box in the window's order, Enter is
// "Valider", Escape or "Annuler" closes without writing, F1 shows the help
// page.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "hprim/hprim_mapping.h"

namespace lipidia {

class TForm1;

class TSaisieForm : public QDialog {
    Q_OBJECT
public:
    explicit TSaisieForm(TForm1& mainForm);

    QComboBox* UnitBox;  // "g/l" or "mmol/l", for CT, HDL and TG
    std::array<QLineEdit*, hprim::rfCount> Values;  // in the window's order
    std::array<QLabel*, hprim::rfCount> Units;
    QPushButton* ValiderButton;
    QPushButton* AnnulerButton;

    // Checks every box (a French message and the focus on the first wrong
    // one), then saves; the window closes once the record is saved, or
    // when it could not be edited.
    void Validate();

    // The caption of a value (the main window's).
    static QString Caption(hprim::TRegisterField field);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Molar(hprim::TRegisterField field) const;
    TForm1& mainForm_;
    std::array<QString, hprim::rfCount> shown_;  // the values the boxes started with
};

// F4 in the main window.
void OpenTypedResults(TForm1& form);

}  // namespace lipidia
