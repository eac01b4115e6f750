// The Database tab: choose an existing study database or name a new one, load it (which
// creates the file and any missing table) and list the session files imported into it.
// The chosen database itself is the window's, shared by every command.
#pragma once

#include "tabs/tab.h"

class QLabel;
class QPushButton;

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

private:
    friend class VelmorGUITest;

    QLabel* database_label = nullptr;
    QPushButton* load_database_button = nullptr;
    QLabel* files_label = nullptr;
};

}  // namespace velmor::gui
