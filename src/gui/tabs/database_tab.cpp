#include "tabs/database_tab.h"

#include "commands/commands.h"
#include "database_window.h"
#include "dialogs.h"
#include "gui.h"
#include "widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <exception>

namespace velmor::gui {

DatabaseTab::DatabaseTab(VelmorGUI& owner, QWidget* parent)
    : Tab(owner, parent, "database_setup", QStringLiteral("Database")) {
    add_button(QStringLiteral("Create New Database"), "create_database_button", 1, [this] { load_db_window(); });
    add_button(QStringLiteral("Browse for Existing Database"), "browse_database_button", 1, [this] { get_data_file(); },
               2);
    database_label = add_value_row(QStringLiteral("Current Database:"), 3, "database_label",
                                   QStringLiteral("Path of the chosen study database"));
    load_database_button = add_button(QStringLiteral("Load Database"), "load_database_button", 4, [this] { create_db(); });
    load_database_button->setEnabled(false);

    // The file list grows with the study; it scrolls rather than stretching the window.
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->viewport()->setAutoFillBackground(false);
    files_label = make_value_label(scroller, "files_label",
                                   QStringLiteral("Session files imported into the loaded study database"));
    files_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    files_label->setText(gui.loaded_files.get());
    scroller->setWidget(files_label);
    files_label->setAutoFillBackground(false);  // the list lies on the tab, not on a panel of its own
    grid->addWidget(scroller, 5, 1, 1, 2);
    gui.loaded_files.observe([this] { files_label->setText(gui.loaded_files.get()); });

    grid->setRowStretch(5, 1);
    grid->setColumnStretch(2, 1);
}

void DatabaseTab::get_data_file() {
    choose_file(&gui, QStringLiteral("Browse for Existing Database"), kSqliteFilters, gui.database_file_path,
                gui.database_file_name, database_label, load_database_button);
}

void DatabaseTab::update_label(const QString& db_path, const QString& db_filename) {
    gui.database_file_path = db_path;
    gui.database_file_name = db_filename;
    database_label->setText(joined(db_path, db_filename));
    database_label->repaint();
    load_database_button->setEnabled(true);
}

void DatabaseTab::create_db() {
    gui.status_bar_text.set(QStringLiteral("Loading Database: ") + joined(gui.database_file_path, gui.database_file_name));
    try {
        update_files_label();  // creates the file and any missing table, then lists the files
        gui.status_bar_text.set(QStringLiteral("Ready"));
    } catch (const std::exception& e) {
        gui.status_bar_text.set(QStringLiteral("Ready"));
        dialogs().error_box(&gui, QStringLiteral("Load Database"),
                            QStringLiteral("Load Database failed:\n\n%1").arg(to_qt(e.what())));
    }
}

void DatabaseTab::update_files_label() {
    gui.show_loaded_files(commands::loadDatabase(to_std(gui.database_file_path), to_std(gui.database_file_name)));
}

void DatabaseTab::load_db_window() {
    auto* dialog = new DatabaseWindow(&gui);
    dialog->show();
}

}  // namespace velmor::gui
