#include "app/dbcontrols.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDate>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QValidator>
#include <algorithm>
#include <cmath>

#include "app/ansi.h"
#include "app/dialogs.h"

namespace lipidia {

// ---------------------------------------------------------------------------
// TFieldDataLink

dbf::TField* TFieldDataLink::Field() const {
    dbf::TDataSet* ds = DataSet();
    if (!ds || !ds->Active() || fieldName_.empty()) return nullptr;
    return ds->FindField(fieldName_);
}

bool TFieldDataLink::Editing() const {
    dbf::TDataSet* ds = DataSet();
    return ds && (ds->State() == dbf::dsEdit || ds->State() == dbf::dsInsert);
}

bool TFieldDataLink::EditRecord() {
    if (!Active()) return false;
    dbf::TField* f = Field();
    if (!f || f->ReadOnly()) return false;
    if (Editing()) return true;
    if (!DataSource()->AutoEdit()) return false;
    return TDataLink::Edit();
}

void TFieldDataLink::RecordChanged(dbf::TField* field) {
    if (field != nullptr && field != Field()) return;
    if (OnDataChange) OnDataChange();
    modified_ = false;
}

void TFieldDataLink::UpdateData() {
    if (!modified_) return;
    if (Field() && OnUpdateData) OnUpdateData();
    modified_ = false;
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange();
}

// ---------------------------------------------------------------------------
// Text boxes

bool IsTextChangingKey(const QKeyEvent* e) {
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) ||
        e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo) ||
        e->matches(QKeySequence::DeleteEndOfWord) || e->matches(QKeySequence::DeleteStartOfWord) ||
        e->matches(QKeySequence::DeleteEndOfLine))
        return true;
    switch (e->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    if (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = e->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

namespace {

// Converts letters to upper case one for one while they are typed or pasted.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        for (QChar& c : input) c = c.toUpper();
        return Acceptable;
    }
};

}  // namespace

void MakeUpperCase(QLineEdit* edit) { edit->setValidator(new TUpperCaseValidator(edit)); }

TTextBinding::TTextBinding(QLineEdit* edit, QWidget* focusWidget)
    : QObject(edit), edit_(edit), focusWidget_(focusWidget) {
    edit_->installEventFilter(this);
    if (focusWidget_ != edit_) focusWidget_->installEventFilter(this);
    OnDataChange = [this] { ShowField(); };
    OnUpdateData = [this] {
        const QString text = edit_->text();
        const QString value = TextToField ? TextToField(text) : text;
        if (dbf::TField* f = Field()) f->SetAsString(ToAnsi(value));
    };
    QObject::connect(edit_, &QLineEdit::textEdited, this, [this] { Modified(); });
}

void TTextBinding::ShowField() {
    dbf::TField* f = Field();
    const QString value = f ? FromAnsi(f->AsString()) : QString();
    const QString text = FieldToText ? FieldToText(value) : value;
    // Same text: leave the caret where it is (editing begins under a key).
    if (edit_->text() != text) edit_->setText(text);
    // The box shows the record again: nothing typed into it is pending (a
    // date box saved with missing digits is not refused when left).
    edit_->setModified(false);
}

bool TTextBinding::BeginChange() {
    try {
        return EditRecord();
    } catch (const std::exception& e) {
        if (OnEditRefused) OnEditRefused(e);
        else ShowException(e);
        return false;
    }
}

void TTextBinding::ContextMenu(QContextMenuEvent* event) {
    // The edit menu in French; its changing commands start editing first.
    QMenu* menu = edit_->createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        if (name != QLatin1String("edit-paste") && name != QLatin1String("edit-cut") &&
            name != QLatin1String("edit-delete") && name != QLatin1String("edit-undo") &&
            name != QLatin1String("edit-redo"))
            continue;
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        QPointer<QLineEdit> edit = edit_;
        QObject::connect(action, &QAction::triggered, this, [this, edit, name] {
            if (!edit || !BeginChange()) return;
            const QString before = edit->text();
            if (name == QLatin1String("edit-paste")) edit->paste();
            else if (name == QLatin1String("edit-cut")) edit->cut();
            else if (name == QLatin1String("edit-delete")) edit->del();
            else if (name == QLatin1String("edit-undo")) edit->undo();
            else edit->redo();
            if (edit->text() != before) Modified();
        });
    }
    menu->exec(event->globalPos());
    delete menu;
}

bool TTextBinding::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        // A choice box takes the keys itself and hands them to its edit.
        if (watched != edit_ && watched != focusWidget_) break;
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Escape && ke->modifiers() == Qt::NoModifier) {
            if (OnEscape) OnEscape();
            else Reset();
            edit_->selectAll();
            return true;
        }
        // In a choice box the arrows choose another item.
        const int key = ke->key();
        const bool chooses = focusWidget_ != edit_ && (key == Qt::Key_Up || key == Qt::Key_Down ||
                                                        key == Qt::Key_PageUp || key == Qt::Key_PageDown);
        if ((IsTextChangingKey(ke) || chooses) && !edit_->isReadOnly()) {
            if (!BeginChange()) return true;  // the key is dropped
        }
        break;
    }
    case QEvent::InputMethod: {
        // A character composed with a dead key or an input method arrives
        // as a commit, not as a key press: it changes the text all the same.
        if (watched != edit_ && watched != focusWidget_) break;
        auto* ie = static_cast<QInputMethodEvent*>(event);
        if ((!ie->commitString().isEmpty() || !ie->preeditString().isEmpty()) && !edit_->isReadOnly()) {
            if (!BeginChange()) return true;  // the character is dropped
        }
        break;
    }
    case QEvent::Drop:
        // Text dropped on the box changes it too.
        if (watched != edit_ || edit_->isReadOnly()) break;
        if (!BeginChange()) return true;
        break;
    case QEvent::MouseButtonRelease:
        // So does the middle button, which pastes the selection of the
        // window system where it has one.
        if (watched != edit_ || edit_->isReadOnly()) break;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::MiddleButton) break;
        if (!QGuiApplication::clipboard()->supportsSelection()) break;
        if (!BeginChange()) return true;
        break;
    case QEvent::FocusOut: {
        if (watched != focusWidget_) break;
        auto* fe = static_cast<QFocusEvent*>(event);
        // A box or menu taking the focus for a while is no exit.
        if (fe->reason() == Qt::ActiveWindowFocusReason || fe->reason() == Qt::PopupFocusReason) break;
        if (CanExit && !CanExit(fe)) return false;
        if (Editing()) Guarded([this] { UpdateRecord(); });
        break;
    }
    case QEvent::ContextMenu:
        if (watched != edit_) break;
        ContextMenu(static_cast<QContextMenuEvent*>(event));
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent), binding_(this, this) {}

// ---------------------------------------------------------------------------
// Date box

QLocale DateLocale() {
    const QLocale locale;
    if (locale.language() == QLocale::C) return QLocale(QLocale::French, QLocale::France);
    return locale;
}

namespace {

// The separator between day, month and year in the locale's short date.
QChar LocaleDateSeparator() {
    const QString format = DateLocale().dateFormat(QLocale::ShortFormat);
    for (QChar c : format)
        if (!c.isLetter() && !c.isSpace()) return c;
    return QLatin1Char('/');
}

const QString kInvalidInput =
    QStringLiteral("Valeur d'entrée incorrecte. Utiliser Echap pour abandonner les modifications");

}  // namespace

TDBMaskEdit::TDBMaskEdit(QWidget* parent) : TDBEdit(parent), separator_(LocaleDateSeparator()) {
    // Qt's mask letters: '0' an optional digit, '9' a required one.
    QString sep = separator_;
    if (QStringLiteral("AaNnXx90Dd#HhBb><!;[]{}\\").contains(separator_)) sep.prepend(QLatin1Char('\\'));
    setInputMask(QStringLiteral("00") + sep + QStringLiteral("00") + sep + QStringLiteral("9999;_"));
    setMaxLength(10);
    binding_.FieldToText = [](const QString& value) {
        QString text = value;
        text.replace(QLatin1Char(' '), QLatin1Char('_'));
        return text;
    };
    binding_.TextToField = [this](const QString&) { return FieldText(); };
    binding_.OnEscape = [this] {
        setText(textOnEnter_);
        setModified(false);
    };
    binding_.CanExit = [this](QFocusEvent*) {
        if (!refusing_ && isModified() && IsComplete() && !IsCalendarDate()) {
            // Kept as typed, as the box stores what is typed; but said.
            const QString text = displayText();
            QTimer::singleShot(0, this, [text] {
                ShowWarning(QStringLiteral("La date «%1%2%1» n'est pas une date du calendrier (jour, mois ou année "
                                           "impossible)%1: elle est gardée telle qu'elle a été tapée. Corrigez-la "
                                           "si c'est une faute de frappe.")
                                .arg(QChar(0x00A0))
                                .arg(text));
            });
            setModified(false);  // said once
            return true;
        }
        if (refusing_ || !isModified() || IsComplete()) return true;
        refusing_ = true;
        QApplication::beep();
        QPointer<TDBMaskEdit> self = this;
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            self->setFocus(Qt::OtherFocusReason);
            ShowErrorText(kInvalidInput);
            if (self) {
                self->setFocus(Qt::OtherFocusReason);
                self->refusing_ = false;
            }
        });
        return false;
    };
}

bool TDBMaskEdit::IsComplete() const { return hasAcceptableInput(); }

bool TDBMaskEdit::IsCalendarDate() const {
    // Day, month and year in the order of the locale's short date.
    const QStringList parts = displayText().split(separator_);
    if (parts.size() != 3) return false;
    const QString format = DateLocale().dateFormat(QLocale::ShortFormat);
    const qsizetype d = format.indexOf(QLatin1Char('d')), m = format.indexOf(QLatin1Char('M')),
                    y = format.indexOf(QLatin1Char('y'));
    QList<std::pair<qsizetype, int>> order = {{d, 0}, {m, 1}, {y, 2}};
    std::sort(order.begin(), order.end());
    int value[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        value[order[i].second] = QString(parts[i]).remove(QLatin1Char('_')).trimmed().toInt(&ok);
        if (!ok) return false;
    }
    return QDate(value[2], value[1], value[0]).isValid();
}

QString TDBMaskEdit::FieldText() const {
    QString text = displayText();
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    return text;
}

void TDBMaskEdit::SetTextChanged(const QString& text) {
    setText(text);
    setModified(true);
    binding_.Modified();
}

void TDBMaskEdit::focusInEvent(QFocusEvent* event) {
    const bool entering = event->reason() != Qt::ActiveWindowFocusReason &&
                          event->reason() != Qt::PopupFocusReason;
    if (!refusing_ && entering) {
        textOnEnter_ = text();
        setModified(false);
    }
    TDBEdit::focusInEvent(event);
}

// ---------------------------------------------------------------------------
// Choice box

TDBComboBox::TDBComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    binding_ = new TTextBinding(lineEdit(), this);
    binding_->OnDataChange = [this] {
        dbf::TField* f = binding_->Field();
        const QString text = f ? FromAnsi(f->AsString()) : QString();
        loading_ = true;
        if (currentText() != text) setEditText(text);
        loading_ = false;
    };
    // Any change of the text by the user (typing, the list, the arrows,
    // the wheel) is a change of the field.
    connect(this, &QComboBox::editTextChanged, this, [this] {
        if (!loading_) binding_->Modified();
    });
    installEventFilter(this);
    // Choosing an item from the list is a change too.
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString text = itemText(index);
        if (!binding_->BeginChange()) {
            binding_->Reset();
            return;
        }
        setEditText(text);
        binding_->Modified();
    });
}

bool TDBComboBox::eventFilter(QObject* watched, QEvent* event) {
    // The wheel chooses another item: the record must be editable first.
    if (watched == this && event->type() == QEvent::Wheel && !binding_->BeginChange()) return true;
    return QComboBox::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Spin field

namespace {

class TSpinBox : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (IsTextChangingKey(event)) {
            QApplication::beep();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow) {
    auto* b = new QToolButton(parent);
    b->setArrowType(arrow);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(400);
    b->setAutoRepeatInterval(100);
    b->setFixedWidth(13);
    return b;
}

}  // namespace

TDBAdvSpinEdit::TDBAdvSpinEdit(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    box_ = new TSpinBox(this);
    box_->setReadOnly(true);
    // A click into the field (box or arrow) takes the focus, so that what
    // is typed next is refused here with a beep and never reaches the box
    // that had the focus before; Tab still skips the field.
    box_->setFocusPolicy(Qt::ClickFocus);
    down_ = MakeArrow(this, Qt::LeftArrow);
    up_ = MakeArrow(this, Qt::RightArrow);
    for (QToolButton* arrow : {down_, up_})
        connect(arrow, &QToolButton::pressed, box_, [this] { box_->setFocus(Qt::MouseFocusReason); });
    layout->addWidget(box_, 1);
    layout->addWidget(down_);
    layout->addWidget(up_);
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });

    auto reload = [this] {
        dbf::TField* f = link_.Field();
        ShowValue(f ? f->AsFloat() : 0.0);
    };
    link_.OnDataChange = reload;
    // A change of state shows the stored value again: a change made
    // outside edit or insert state stays on screen only until then.
    link_.OnEditingChange = [this] { link_.Reset(); };
    link_.OnUpdateData = [this] {
        if (dbf::TField* f = link_.Field()) f->SetAsFloat(value_);
    };
    ShowValue(0);
}

void TDBAdvSpinEdit::SetRange(double minValue, double maxValue) {
    min_ = minValue;
    max_ = maxValue;
    ShowValue(value_);
}

double TDBAdvSpinEdit::Clamp(double v) const {
    if (!(v >= min_)) return min_;  // also NaN
    if (v > max_) return max_;
    return v;
}

QString TDBAdvSpinEdit::Text() const { return box_->text(); }

QString TDBAdvSpinEdit::ValueText() const {
    if (link_.IsModified()) return Text();
    const dbf::TField* f = link_.Field();
    if (!f || f->IsNull()) return {};
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(QString::number(f->AsFloat(), 'g', 15).toDouble(), 'g', 15);
}

void TDBAdvSpinEdit::ShowValue(double v) {
    // Steps of 0.01 add binary noise: keep the value as its 15-digit text.
    value_ = Clamp(QString::number(v, 'g', 15).toDouble());
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    box_->setText(locale.toString(value_, 'g', 15));
}

void TDBAdvSpinEdit::Step(int direction) {
    ShowValue(value_ + direction * Increment());
    link_.Modified();
}

// ---------------------------------------------------------------------------
// Result box

TDBFloatEdit::TDBFloatEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setFocusPolicy(Qt::TabFocus);
    link_.OnDataChange = [this] { ShowField(); };
}

void TDBFloatEdit::ShowField() {
    dbf::TField* f = link_.Field();
    setText(f && !f->IsNull() ? FromAnsi(f->AsString()) : QString());
}

void TDBFloatEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (!twoDecimalsOnExit_) return;
    dbf::TField* f = link_.Field();
    if (!f || f->IsNull()) {
        setText(QString());
        return;
    }
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    setText(locale.toString(f->AsFloat(), 'f', 2));
}

// ---------------------------------------------------------------------------
// Search box

const QString kSearchDescription =
    QStringLiteral("Tapez le début du nom\u00a0: la première fiche de ce nom s'affiche");

TDBSearchEdit::TDBSearchEdit(QWidget* parent) : QLineEdit(parent) {
    MakeUpperCase(this);
    link_.OnDataChange = [this] {
        if (hasFocus()) return;
        dbf::TField* f = link_.Field();
        setText(f ? FromAnsi(f->AsString()) : QString());
        selectAll();
    };
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { Search(text); });
}

bool TDBSearchEdit::event(QEvent* event) {
    // A line edit drops the selection of an unfocused box whenever its
    // window is activated (at start-up, after every modal box); the name
    // shown here stays selected, so that typing replaces it.
    if (event->type() == QEvent::WindowActivate) return QWidget::event(event);
    return QLineEdit::event(event);
}

void TDBSearchEdit::Search(const QString& text) {
    dbf::TDataSet* ds = link_.DataSet();
    if (!ds || !ds->Active() || !hasFocus()) return;
    Guarded([&] {
        const int32_t before = ds->IsEmpty() ? 0 : ds->Bookmark();
        const bool found = ds->Locate(link_.FieldName(), platform::TVariant(ToAnsi(text)),
                                      dbf::TLocateOptions{dbf::loCaseInsensitive, dbf::loPartialKey});
        // A name that does not begin with the typed text is no patient of
        // that name: the record shown stays, and the box says so.
        const dbf::TField* f = link_.Field();
        const QString name = f && found ? FromAnsi(f->AsString()) : QString();
        const bool match = found && name.startsWith(text.trimmed(), Qt::CaseInsensitive);
        if (!match && !text.trimmed().isEmpty()) {
            if (before > 0 && ds->Bookmark() != before) ds->GotoBookmark(before);
            ShowNotFound();
        } else {
            notFound_ = false;
            QToolTip::hideText();
            setAccessibleDescription(kSearchDescription);
        }
    });
}

void TDBSearchEdit::ShowNotFound() {
    notFound_ = true;
    const QString text = QStringLiteral("aucun patient de ce nom");
    QToolTip::showText(mapToGlobal(QPoint(0, height())), text, this);
    setAccessibleDescription(text);
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace lipidia
