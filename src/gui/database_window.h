// DatabaseWindow: the Create Database dialog. The user picks a folder and types a file
// name; "Done" makes them the main window's chosen database. It creates no file: that
// happens when "Load Database" is pressed.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

namespace velmor::gui {

class VelmorGUI;

class DatabaseWindow : public QDialog {
    Q_OBJECT

public:
    // Builds the dialog for `parent_window`, which receives the result; the caller shows it.
    // It is not modal, and it deletes itself when closed.
    explicit DatabaseWindow(VelmorGUI* parent_window);

    // "...": a folder chooser; a cancelled chooser keeps the earlier choice.
    void get_database_path();
    // "Done": hands a chosen folder and a typed name (with ".db3" added when it has no
    // extension) to the main window, then closes; without both it only closes.
    void save_database_path();
    // Closes the dialog, which destroys it.
    void shutdown();

private:
    VelmorGUI* parent_gui;
    std::optional<QString> database_path;
    QLabel* path_label = nullptr;
    QLineEdit* database_filename = nullptr;
};

}  // namespace velmor::gui
