/*
 * Lets the user choose a study database, load it and see its session files and their quality
 * figures. The chosen folder and name are kept in the window, so the commands of other tabs work
 * on the same database. Loading runs on the window's thread and, when it succeeds, starts a second
 * command that reads the quality figures on a worker thread. Results come back through the window:
 * the file list as an observed value, the quality rows through a call that fills the table on the
 * window's thread.
 */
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
#include <QStyle>
#include <QTableWidget>

#include <algorithm>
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
    // Loading reads the window's folder and name without checking them, so the button stays off
    // until a database is chosen.
    load_database_button->setEnabled(false);

    // The file list grows with the study; it scrolls rather than stretching the window.
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    // Lets the label fill the visible area when the list is short and grow past it, with scroll
    // bars, when it is long.
    scroller->setWidgetResizable(true);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->viewport()->setAutoFillBackground(false);
    files_label = make_value_label(scroller, "files_label",
                                   QStringLiteral("Session files imported into the loaded study database"));
    files_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An observer runs only on later writes, so the text already held is copied here once.
    files_label->setText(gui.loaded_files.get());
    scroller->setWidget(files_label);
    // Must come after setWidget, which turns the label's background filling on.
    files_label->setAutoFillBackground(false);  // the list lies on the tab, not on a panel of its own
    grid->addWidget(scroller, 5, 1, 1, 2);
    // An observer cannot be taken back, so the list must not be written once this tab is gone.
    gui.loaded_files.observe([this] { files_label->setText(gui.loaded_files.get()); });

    auto* quality_caption = make_caption(this, QStringLiteral("Session Quality"));
    grid->addWidget(quality_caption, 6, 1, 1, 2, kWest);
    QStringList heads;
    // The heads follow the order of kColumns, the same order in which show_session_quality builds
    // its cells; both must keep using it or values land under the wrong head.
    for (const quality::Column column : quality::kColumns) {
        const std::string_view name = quality::columnName(column);
        // A string_view need not end in a null character, so the length is passed along.
        heads << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    }
    session_quality_table = make_table(this, "session_quality_table", QStringLiteral("Session Quality"), heads);
    session_quality_table->setAccessibleDescription(
        QStringLiteral("The data quality of every session of the loaded study database, a row per session. A value "
                       "out of the usual range carries a warning sign and the reason."));
    quality_caption->setBuddy(session_quality_table);
    grid->addWidget(session_quality_table, 7, 1, 1, 2);
    auto* legend = make_caption(this, QStringLiteral("A warning sign marks a value out of the usual range; point at "
                                                     "it for the reason. Click a column head to sort."));
    legend->setObjectName(QStringLiteral("session_quality_legend"));
    legend->setWordWrap(true);
    grid->addWidget(legend, 8, 1, 1, 2);  // the whole width, so that the text wraps only where it must

    // Spare height is shared one to three between the file list and the quality table; spare width
    // goes to column 2.
    grid->setRowStretch(5, 1);
    grid->setRowStretch(7, 3);
    grid->setColumnStretch(2, 1);
}

void DatabaseTab::get_data_file() {
    choose_file(&gui, QStringLiteral("Browse for Existing Database"), kSqliteFilters, gui.database_file_path,
                gui.database_file_name, database_label, load_database_button);
}

// Stores the choice in the window before the Load button is enabled, because create_db reads it
// from there and takes no arguments. The repaint shows the new path at once instead of at the next
// pass of the event loop.
void DatabaseTab::update_label(const QString& db_path, const QString& db_filename) {
    gui.database_file_path = db_path;
    gui.database_file_name = db_filename;
    database_label->setText(joined(db_path, db_filename));
    database_label->repaint();
    load_database_button->setEnabled(true);
}

// Runs the load to its end on the calling thread. The status text makes the window busy, so both
// the normal and the failing path have to write "Ready" again.
void DatabaseTab::create_db() {
    gui.status_bar_text.set(QStringLiteral("Loading Database: ") + joined(gui.database_file_path, gui.database_file_name));
    try {
        update_files_label();  // creates the file and any missing table, then lists the files
        gui.status_bar_text.set(QStringLiteral("Ready"));
    } catch (const std::exception& e) {
        // Written before the error box opens, so that the window is no longer busy while the user
        // reads the message.
        gui.status_bar_text.set(QStringLiteral("Ready"));
        dialogs().error_box(&gui, QStringLiteral("Load Database"),
                            QStringLiteral("Load Database failed:\n\n%1").arg(to_qt(e.what())));
        // Without this return the quality figures would be requested for a database that has just
        // failed to load.
        return;
    }
    refresh_session_quality();
}

void DatabaseTab::refresh_session_quality() {
    // Folder and name are copied on the window's thread and the worker gets its own copy, so a
    // database chosen later does not change what a running command reads.
    const ChosenDatabase db{to_std(gui.database_file_path), to_std(gui.database_file_name)};
    gui.commands().start(QStringLiteral("Session Quality"), QStringLiteral("The study database was only read."),
                         [this, db] {
                             // Goes through the window's method and not this tab's, because this
                             // code runs on the worker and the tab's method touches widgets
                             // directly.
                             gui.show_session_quality(
                                 commands::sessionQuality(db.folder, db.name, gui.commands().progress()));
                         });
}

// Builds the cells as one line per session and one item per column, then marks the flagged ones.
// It creates items and fills a widget, so it must run on the window's thread.
void DatabaseTab::show_session_quality(const std::vector<quality::SessionQuality>& rows) {
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    std::vector<std::vector<SortItem*>> cells;
    cells.reserve(rows.size());
    for (const quality::SessionQuality& row : rows) {
        // The reference into cells is used only within this pass, before the next line is added.
        std::vector<SortItem*>& line = cells.emplace_back();
        for (const quality::Column column : quality::kColumns)
            line.push_back(new SortItem(to_qt(quality::cellText(row, column)), quality::cellNumber(row, column)));
        for (const quality::Flag& flag : quality::flags(row)) {
            // The flag's column is turned into an index: the third entry of kColumns gives 2. A
            // column that kColumns lacks would give an index one past the line, and at() then
            // throws.
            const auto place = std::find(quality::kColumns.begin(), quality::kColumns.end(), flag.column);
            SortItem* item = line.at(static_cast<std::size_t>(place - quality::kColumns.begin()));
            // A cell can be flagged more than once; a further reason is added on a new line below
            // the earlier ones.
            const QString reason = item->toolTip().isEmpty() ? to_qt(flag.reason)
                                                             : item->toolTip() + QLatin1Char('\n') + to_qt(flag.reason);
            item->setIcon(warning);
            // Set on each flag, as the next flag of the same cell reads its earlier reasons back
            // from the tooltip.
            item->setToolTip(reason);
            // Read out as the value, then the warning and why.
            item->setData(Qt::AccessibleTextRole, item->text() + QStringLiteral(", out of the usual range"));
            item->setData(Qt::AccessibleDescriptionRole, reason);
        }
    }
    fill_table(session_quality_table, cells);
}

void DatabaseTab::update_files_label() {
    // The load finishes before the list is written, so an exception leaves the old list in place
    // and reaches the caller.
    gui.show_loaded_files(commands::loadDatabase(to_std(gui.database_file_path), to_std(gui.database_file_name)));
}

void DatabaseTab::load_db_window() {
    // Created on the heap because show() returns at once while the dialog stays open.
    auto* dialog = new DatabaseWindow(&gui);
    dialog->show();
}

}  // namespace velmor::gui
