// The data-aware controls of the main window. Each one is a data link on
// the window's data source, bound to one field by name:
//
//   TDBEdit         text box; the first keystroke that would change the
//                   text asks the source to edit; the text reaches the
//                   field at the post, or when the box is left while the
//                   table is in edit or insert state
//   TDBMaskEdit     the same with the date mask "!99/99/0000;1;_"; leaving
//                   it with a required digit missing is refused
//   TDBComboBox     editable choice box, no automatic completion
//   TDBAdvSpinEdit  spin field: arrow buttons only, the shown value kept in
//                   range, written at a post in edit or insert state
//   TDBFloatEdit    read-only result box, reached by Tab only
//   TDBSearchEdit   search box: each change of its text moves the table to
//                   the first name not less than it (Locate)
//
// Text crosses between Qt's Unicode and the program's ANSI code page here.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>

#include "engine/dataset/db_dataset.h"

namespace lipidia {

// A data link bound to one field of the source's dataset.
class TFieldDataLink : public dbf::TDataLink {
public:
    void SetFieldName(const std::string& name) { fieldName_ = name; }
    const std::string& FieldName() const { return fieldName_; }
    // The bound field; nullptr while the dataset is closed or lacks it.
    dbf::TField* Field() const;
    // Edit or insert state.
    bool Editing() const;
    // Asks the source to edit; true when the record can take a value now.
    // The dataset's errors (a locked record) propagate.
    bool EditRecord();
    bool IsModified() const { return modified_; }
    void Modified() { modified_ = true; }
    // Shows the field's value again and forgets the pending change.
    void Reset() { RecordChanged(nullptr); }
    // Writes a pending change now (the box is being left).
    void UpdateRecord() { UpdateData(); }

    std::function<void()> OnDataChange;     // show the field's value
    std::function<void()> OnUpdateData;     // write the control's value
    std::function<void()> OnEditingChange;  // the state changed

protected:
    void RecordChanged(dbf::TField* field) override;
    void UpdateData() override;
    void EditingChanged() override;

private:
    std::string fieldName_;
    bool modified_ = false;
};

// Key presses that change the text of a line edit.
bool IsTextChangingKey(const QKeyEvent* event);

// The behaviour shared by the text, date and choice boxes, attached to
// their line edit.
class TTextBinding : public QObject, public TFieldDataLink {
    Q_OBJECT
public:
    TTextBinding(QLineEdit* edit, QWidget* focusWidget);
    // Asks for edit state before a change; false (key dropped) when the
    // table cannot take it. An error of the dataset goes to OnEditRefused,
    // or to the default error box when none is set.
    bool BeginChange();
    std::function<void(const std::exception&)> OnEditRefused;
    QLineEdit* Edit() const { return edit_; }

    // The text a field value shows as, and the field value a text gives;
    // overridden by the date box.
    std::function<QString(const QString&)> FieldToText;
    std::function<QString(const QString&)> TextToField;
    // Runs before the box is left; false keeps the focus in the box.
    std::function<bool(QFocusEvent*)> CanExit;
    // Escape: the default shows the field's value again.
    std::function<void()> OnEscape;

    void ShowField();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ContextMenu(QContextMenuEvent* event);
    QLineEdit* edit_;
    QWidget* focusWidget_;
};

// Upper-case text boxes: letters are converted as typed (one character
// for one, so the length limit holds).
void MakeUpperCase(QLineEdit* edit);

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);
    TTextBinding& DataLink() { return binding_; }
    void SetUpperCase() { MakeUpperCase(this); }

protected:
    TTextBinding binding_;
};

// The locale whose short date format the date boxes follow: the user's,
// with the C/POSIX locale taken as fr-FR (the program is French; the C
// locale's own short form spells the month's name, which the mask cannot
// hold).
QLocale DateLocale();

class TDBMaskEdit : public TDBEdit {
    Q_OBJECT
public:
    explicit TDBMaskEdit(QWidget* parent = nullptr);
    // The mask "!99/99/0000;1;_" with the locale's date separator: blanks
    // show as "_", the separators are part of the text.
    QChar DateSeparator() const { return separator_; }
    // All four year digits present (the required part of the mask).
    bool IsComplete() const;
    // The text is a date of the calendar (45/13/2027 is not); leaving the
    // box with a complete text that is not says so and keeps it.
    bool IsCalendarDate() const;
    // The text as the field receives it: blanks as spaces.
    QString FieldText() const;
    // Sets the text as if typed (marks the box as changed).
    void SetTextChanged(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    QChar separator_;
    QString textOnEnter_;
    bool refusing_ = false;
};

class TDBComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDBComboBox(QWidget* parent = nullptr);
    TTextBinding& DataLink() { return *binding_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TTextBinding* binding_;
    bool loading_ = false;
};

class TDBAdvSpinEdit : public QWidget {
    Q_OBJECT
public:
    explicit TDBAdvSpinEdit(QWidget* parent = nullptr);
    TFieldDataLink& DataLink() { return link_; }
    void SetRange(double minValue, double maxValue);
    double MinValue() const { return min_; }
    double MaxValue() const { return max_; }
    double Increment() const { return 0.01; }
    // The value shown, always inside the range.
    double Value() const { return value_; }
    QString Text() const;
    // The value as a document should give it: the shown value once the
    // arrows changed it, else the field's own value (also outside the
    // range), written like the box; empty for a field that holds none.
    QString ValueText() const;
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }
    QLineEdit* Box() const { return box_; }
    // One click of an arrow: +1 raises, -1 lowers.
    void Step(int direction);

private:
    void ShowValue(double v);
    double Clamp(double v) const;
    TFieldDataLink link_;
    QLineEdit* box_;
    QToolButton* up_;
    QToolButton* down_;
    double min_ = 0, max_ = 100;
    double value_ = 0;
};

class TDBFloatEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBFloatEdit(QWidget* parent = nullptr);
    TFieldDataLink& DataLink() { return link_; }
    // The box shows exactly two decimals whenever it loses the focus.
    void SetTwoDecimalsOnExit(bool v) { twoDecimalsOnExit_ = v; }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ShowField();
    TFieldDataLink link_;
    bool twoDecimalsOnExit_ = false;
};

class TDBSearchEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBSearchEdit(QWidget* parent = nullptr);
    TFieldDataLink& DataLink() { return link_; }
    // The last search found no name beginning with the typed text.
    bool NotFound() const { return notFound_; }

protected:
    bool event(QEvent* event) override;

private:
    void Search(const QString& text);
    void ShowNotFound();
    TFieldDataLink link_;
    bool notFound_ = false;
};

// The search box's description for screen readers.
extern const QString kSearchDescription;

}  // namespace lipidia
