/*
 * Fills the Dialogs table with Qt's modal static dialogs and keeps the one instance that the
 * window's code calls through.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace velmor::gui {

Dialogs systemDialogs() {
    Dialogs d;
    d.open_file = [](QWidget* parent, const QString& caption, const QString& filters) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filters);
    };
    d.choose_folder = [](QWidget* parent, const QString& caption) {
        return QFileDialog::getExistingDirectory(parent, caption);
    };
    d.error_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text);
    };
    d.note_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    d.ask_number = [](QWidget* parent, const QString& title, const QString& label, int value, int least,
                      int most) -> std::optional<int> {
        bool ok = false;
        // On cancel getInt still returns a number, so only `ok` tells a cancelled box from an
        // accepted one.
        const int n = QInputDialog::getInt(parent, title, label, value, least, most, 1, &ok);
        if (!ok) return std::nullopt;
        return n;
    };
    d.ask = [](QWidget* parent, const QString& title, const QString& text) {
        // Escape or closing the box counts as "No", so it yields false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    return d;
}

Dialogs& dialogs() {
    // Built on the first call and returned by reference: a member replaced by one caller stays
    // replaced for all later ones.
    static Dialogs current = systemDialogs();
    return current;
}

}  // namespace velmor::gui
