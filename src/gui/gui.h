// VelmorGUI: the workbench's main window, a tab set above a status bar. The window holds
// what every tab shares (the chosen study database, its file list, the status text that
// makes the window busy) and runs the tabs' long commands through its command runner,
// one at a time. Each tab lives in a file of its own under tabs/ and does no database
// work itself: its buttons start the core's commands (commands.h).
#pragma once

#include "command_runner.h"
#include "measures/quality.h"
#include "observable.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFrame;
class QLabel;
class QProgressBar;
class QTabWidget;

namespace velmor::gui {

class VelmorGUITest;
class DatabaseTab;
class ImportTab;
class TokenTab;
class FixationTab;
class ExportTab;

// The fixation filters the Fixation tab offers, in its order.
inline constexpr std::array<std::string_view, 3> FIXATION_FILTER_OPTIONS{"BASIC", "IDT", "IVT"};

// The database a command works on, read from the window when its button is pressed.
struct ChosenDatabase {
    std::string folder;
    std::string name;
};

class VelmorGUI : public QWidget {
    Q_OBJECT

public:
    // Builds the window with its tabs and writes "Ready"; main() shows it and runs the event loop.
    VelmorGUI();
    // Stops a command that still runs and waits for its thread.
    ~VelmorGUI() override;

    // --- Frame and busy state ---

    // Shows the status text; any text but "Ready" makes the window busy.
    void update_status_bar();
    // The close request: true when the window may close now. While a command runs it asks
    // first, and if the user insists, stops the command and closes once it has ended.
    bool shutdown();
    // A command's worker thread exists (from its button press until it has ended).
    bool command_running() const noexcept { return runner_.running(); }
    // Runs the event loop until no command runs.
    void wait_for_command() { runner_.wait(); }

    // --- The tabs' operations, by the window's names for them; each tab carries out its own ---
    // (The tabs after the Export tab are the workbench's own: their operations are their
    // own, reached through tab<T>().)

    // Database tab.
    void get_data_file();
    void update_label(const QString& db_path, const QString& db_filename);
    void create_db();
    void update_files_label();
    void load_db_window();
    // Import XML tab.
    void get_xml_file();
    void import_xml_data_click();
    // Token Analysis tab.
    void get_srcml_file();
    void source_token_click();
    // Fixation tab.
    void hide_basic_fixation_controls();
    void hide_idt_fixation_controls();
    void hide_ivt_fixation_controls();
    void show_basic_fixation_controls();
    void show_idt_fixation_controls();
    void show_ivt_fixation_controls();
    void fixation_algorithm_changed();
    void generate_fixation_data_click();
    // Export tab.
    void fixation_highlight_browse();
    void fixation_highlight_output_dir();
    void run_fixation_highlight_click();

    // The tab of type T in the tab set, or null when there is none.
    template <typename T>
    T* tab() const {
        return findChild<T*>();
    }

    // --- What the tabs share ---

    // The chosen study database: its folder (ending with "/" when chosen by browsing) and
    // file name. Every command opens the database they name when its button is pressed.
    QString database_file_path;
    QString database_file_name;
    // The text of the Database tab's file list.
    Observable<QString> loaded_files{QStringLiteral("Database Files:\n\t")};
    // The status text; every write runs update_status_bar.
    Observable<QString> status_bar_text;

    // Runs the tabs' long commands on worker threads.
    CommandRunner& commands() noexcept { return runner_; }
    // The chosen database when a command may use it; otherwise tells the user, under
    // `title`, and returns nothing.
    std::optional<ChosenDatabase> database_for_command(const QString& title);
    // Writes the file list: each file's name after its last "/", one per line after a tab.
    // Called on a worker thread too: the write is handed to the window's thread.
    void show_loaded_files(const std::vector<std::string>& files);
    // The srcML archive chosen on the Token Analysis tab, or the empty text.
    std::string srcml_archive() const;
    // Fills the Database tab's "Session Quality" table. Called on a worker thread too: the
    // table is filled on the window's thread.
    void show_session_quality(const std::vector<quality::SessionQuality>& rows);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class VelmorGUITest;

    // Adds a tab of type T to the tab set, after those added before it.
    template <typename T>
    T* add_tab();
    // The size the window opens at: every tab of the tab set shows whole, and so does a
    // long status text; smaller only when the screen is.
    QSize opening_size() const;
    void set_input_enabled(bool enabled);

    QTabWidget* notebook = nullptr;
    // The tabs, in the order of the tab set.
    DatabaseTab* database_setup = nullptr;
    ImportTab* tab_setup = nullptr;
    TokenTab* tab_token = nullptr;
    FixationTab* tab_fixation = nullptr;
    ExportTab* tab_export = nullptr;
    QFrame* status_frame = nullptr;
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;

    bool close_when_idle_ = false;
    QPointer<QWidget> focus_before_busy_;
    // Last, so that it stops a running command before the rest of the window goes.
    CommandRunner runner_{*this, status_bar_text};
};

}  // namespace velmor::gui
