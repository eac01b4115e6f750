/*
 * Collects a folder and a file name for a new database and passes them to the main window. The
 * folder arrives through get_database_path and is kept in database_path, while the name stays in
 * its line edit until save_database_path reads it. Both ways of pressing Done end in shutdown,
 * whether or not anything was handed over.
 */
#include "database_window.h"

#include "dialogs.h"
#include "gui.h"
#include "input_rules.h"
#include "widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace velmor::gui {

// The main window is also the Qt parent, which lets it find this dialog among its direct children
// and disable it while a command runs.
DatabaseWindow::DatabaseWindow(VelmorGUI* parent_window) : QDialog(parent_window), parent_gui(parent_window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Create Database"));
    const QIcon icon = program_icon();
    if (!icon.isNull()) setWindowIcon(icon);
    setMinimumSize(260, 125);

    QGridLayout* grid = padded_grid(this);

    grid->addWidget(new QLabel(QStringLiteral("Path:"), this), 1, 1, kWest);
    path_label = new QLabel(this);
    path_label->setObjectName(QStringLiteral("path_label"));
    // A folder name that looks like markup is shown literally.
    path_label->setTextFormat(Qt::PlainText);
    path_label->setAccessibleDescription(QStringLiteral("Folder chosen for the new database"));
    grid->addWidget(path_label, 1, 2, Qt::AlignCenter);
    auto* browse = new QToolButton(this);
    browse->setText(QStringLiteral("..."));
    browse->setObjectName(QStringLiteral("browse_folder_button"));
    browse->setAccessibleName(QStringLiteral("Choose the folder"));
    browse->setFocusPolicy(Qt::StrongFocus);
    connect(browse, &QToolButton::clicked, this, [this] { get_database_path(); });
    grid->addWidget(browse, 1, 3, kWest);

    auto* name_caption = new QLabel(QStringLiteral("Filename:"), this);
    grid->addWidget(name_caption, 2, 1, kWest);
    database_filename = new QLineEdit(this);
    database_filename->setObjectName(QStringLiteral("database_filename"));
    database_filename->setAccessibleName(QStringLiteral("Filename"));
    name_caption->setBuddy(database_filename);
    grid->addWidget(database_filename, 2, 2, kWest);

    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done_button"));
    done->setDefault(true);  // Return in the name field means Done
    connect(done, &QPushButton::clicked, this, [this] { save_database_path(); });
    grid->addWidget(done, 3, 1, kWest);

    // No widget is placed in row 4 or column 4 here; they take the spare space and keep the form
    // at the top left.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(4, 1);
    database_filename->setFocus();
}

void DatabaseWindow::get_database_path() {
    const QString folder = dialogs().choose_folder(this, QStringLiteral("Choose the folder of the new database"));
    if (folder.isEmpty()) return;
    database_path = folder;
    path_label->setText(folder);
    path_label->repaint();
    // A long path needs a wider dialog than the one first laid out.
    adjustSize();
    raise();
    activateWindow();
}

void DatabaseWindow::save_database_path() {
    // database_path is unset until a folder has been chosen, so it is tested before it is read.
    if (database_path && !database_path->isEmpty() && !database_filename->text().isEmpty()) {
        // The completed name goes back into the field, and the next line reads it from there:
        // "study" is handed over as "study.db3".
        database_filename->setText(with_database_extension(database_filename->text()));
        parent_gui->update_label(*database_path, database_filename->text());
    }
    shutdown();
}

// WA_DeleteOnClose defers the deletion to the event loop, so the slot that called this can still
// return.
void DatabaseWindow::shutdown() { close(); }

}  // namespace velmor::gui
