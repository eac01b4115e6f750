// The Database tab: choose an existing study database or name a new one, load it (which
// creates the file and any missing table) and list the session files imported into it,
// with the data quality of each session under the list. The chosen database itself is the
// window's, shared by every command.
#pragma once

#include "measures/quality.h"
#include "tabs/tab.h"

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace velmor::gui {

class DatabaseTab : public Tab {
    Q_OBJECT

public:
    DatabaseTab(VelmorGUI& owner, QWidget* parent);

    // "Browse for Existing Database": a chosen file becomes the chosen database.
    void get_data_file();
    // Makes a folder and a file name the chosen database (the Create Database dialog's result).
    void update_label(const QString& db_path, const QString& db_filename);
    // "Load Database", on the window thread: creates or opens the database, lists its files.
    void create_db();
    // Rebuilds the file list from the chosen database.
    void update_files_label();
    // "Create New Database": opens the Create Database dialog.
    void load_db_window();
    // Reads the quality of every session of the chosen database as a command of the window's
    // command runner, and shows it in the "Session Quality" table.
    void refresh_session_quality();
    // Fills the "Session Quality" table, on the window thread: a row per session, the cells
    // as `velmor-cli quality` prints them; a value out of the usual range carries a warning
    // sign and says why in its tooltip and to assistive technology.
    void show_session_quality(const std::vector<quality::SessionQuality>& rows);

private:
    friend class VelmorGUITest;

    QLabel* database_label = nullptr;
    QPushButton* load_database_button = nullptr;
    QLabel* files_label = nullptr;
    QTableWidget* session_quality_table = nullptr;
};

}  // namespace velmor::gui
