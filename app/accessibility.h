// What screen readers (Orca, through Qt's accessibility bridge) are told
// about the program's own controls: the command pictures are buttons that
// a reader can press, the other pictures are graphics; every control gets
// a French accessible name and description. Nothing of this shows.
#pragma once

#include <QString>

class QWidget;

namespace lipidia {

// Makes the command pictures buttons for screen readers (once per
// program; called by the main window).
void InstallAccessibility();

// Marks a picture as a command (a button for screen readers).
void SetCommandPicture(QWidget* picture, bool command = true);

void Describe(QWidget* widget, const QString& name, const QString& description = {});

// Says a result to screen readers (a record saved, the record now shown):
// the window's accessible description becomes the text, and an alert
// event for the window carries it.
void Announce(QWidget* window, const QString& text);

class TForm1;
// Names and describes every picture, box and result of the main window.
void DescribeMainWindow(TForm1& form);

}  // namespace lipidia
