/*
 * Builds each message box on the stack, runs it modally with exec() and turns the clicked button
 * into the return value. The questions add their own French buttons, so the answer is found by
 * comparing clickedButton() with the pointers addButton gave back. Errors pass down a chain:
 * ShowException drops the silent abort and hands the converted text to ShowErrorText. The two
 * start-up forms write to stderr before exec(), so the text is out even while the box still waits.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "app/ansi.h"
#include "engine/dataset/db_dataset.h"
#include "platform/exceptions.h"

namespace lipidia {

bool AskYesNo(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& message,
              bool yesIsDefault) {
    QMessageBox box(icon, caption, message, QMessageBox::NoButton, owner);
    QPushButton* yes = box.addButton(QStringLiteral("&Oui"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&Non"), QMessageBox::NoRole);
    box.setDefaultButton(yesIsDefault ? yes : no);
    // Closing the box by its title bar counts as Escape too, so a dismissed question returns
    // false.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

bool AskConfirmation(QWidget* owner, const QString& message) {
    return AskYesNo(owner, QMessageBox::Question, QStringLiteral("Confirmation"), message);
}

TPendingAnswer AskSavePending(QWidget* owner, const QString& message) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirmation"), message, QMessageBox::NoButton, owner);
    QPushButton* save = box.addButton(QStringLiteral("&Enregistrer"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("&Ne pas enregistrer"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return paSave;
    if (box.clickedButton() == discard) return paDiscard;
    // Whatever is not one of the two buttons tested above counts as cancel, so saving or
    // discarding is reported only after its own button was clicked.
    return paCancel;
}

void ShowMessage(const QString& message) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), message, QMessageBox::Ok);
    box.exec();
}

void ShowWarning(const QString& message) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppTitle), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void ShowErrorText(const QString& message) {
    QString text = message;
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void ShowException(const std::exception& error) {
    // Tested before any text is made: a handler run by Guarded can throw EAbort to stop without a
    // box.
    if (dynamic_cast<const dbf::EAbort*>(&error)) return;
    ShowErrorText(MessageText(error.what()));
}

QString ErrorClassName(const std::exception& error) {
    // An error outside this family, std::bad_alloc for example, has no ClassName() to ask and gets
    // the general name.
    if (auto* e = dynamic_cast<const platform::Exception*>(&error))
        return QString::fromLatin1(e->ClassName());
    return QStringLiteral("Exception");
}

void ShowStartupFailure(const std::exception& error) {
    // Both values go into one arg call, so a "%2" inside the error's own message is shown as it
    // stands and not filled in.
    const QString text = QStringLiteral("Exception %1 : %2").arg(ErrorClassName(error), MessageText(error.what()));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur d'application"), text, QMessageBox::Ok);
    box.exec();
}

void ShowStartupFailure(const QString& message, const std::exception& error) {
    // arg applies to the literal alone, before + joins the two, so a percent sign in message is
    // not read as a place to fill.
    const QString text = message + QStringLiteral("\n\nMessage du moteur (%1)\u00a0: %2")
                                       .arg(ErrorClassName(error), MessageText(error.what()));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur d'application"), text, QMessageBox::Ok);
    box.exec();
}

}  // namespace lipidia
