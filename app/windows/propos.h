// The About window: a borderless window that presents the program and its
// author, with a line that fades through the author's qualifications and
// two link labels. "A propos" centres it over the main window and shows it
// modally; a right click closes it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "app/decorations.h"

namespace lipidia {

class TForm1;

// The fading sequence of a text fader, as steps. Each line stays for
// HoldMs; the change to the next one is a fade of StepPercent every StepMs
// (the old line fades out while the new one fades in); after the last line
// the first comes again.
//
//   hold line i --Step()--> level 4 --Step()--> 8 ... 96 --Step()--> hold line i+1
//       1250 ms               30 ms               30 ms
class TFadeSequence {
public:
    static constexpr int HoldMs = 1250;
    static constexpr int StepMs = 30;
    static constexpr int StepPercent = 4;

    explicit TFadeSequence(int lineCount) : count_(lineCount) {}
    int Current() const { return current_; }
    int Next() const { return count_ > 0 ? (current_ + 1) % count_ : 0; }
    // Percent of the change to the next line; 0 while a line is held.
    int Level() const { return level_; }
    bool Fading() const { return level_ > 0; }
    // Advances by one step; returns the delay until the next one.
    int Step();
    // The delay until the first step.
    int FirstDelay() const { return HoldMs; }

private:
    int count_;
    int current_ = 0;
    int level_ = 0;
};

// A transparent, centred text line that runs its fading sequence from
// creation on.
class TTextFader : public QWidget {
    Q_OBJECT
public:
    TTextFader(const QStringList& lines, QWidget* parent);
    const QStringList& Lines() const { return lines_; }
    const TFadeSequence& Sequence() const { return sequence_; }
    const QTimer& Timer() const { return timer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Tick();
    QStringList lines_;
    TFadeSequence sequence_;
    QTimer timer_;
};

// A link label: hand cursor, underlined and RGB(255, 255, 128) while
// hovered; a click opens its address through the desktop (a double click
// opens it once).
class TAsUrlLabel : public QLabel {
    Q_OBJECT
public:
    TAsUrlLabel(const QString& text, const QString& url, QWidget* parent);
    QString Url() const { return url_; }
    bool Hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void SetHover(bool hover);
    QString url_;
    bool hovered_ = false;
    TClickTracker click_;
};

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(TForm1& mainForm, QWidget* parent = nullptr);

    QLabel* LabelName;
    QLabel* LabelProfession;
    TTextFader* TextFader1;
    TAsUrlLabel* WebLabel;
    TAsUrlLabel* MailLabel;

    // Each activation: the rounded region.
    void FormActivate();
    // The context menu's opening handler: closes the window.
    void PopupMenu1Popup();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Escape closes the window, as the right click does.
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace lipidia
