// VelmorGUI: the workbench's main window, five tabs above a status bar. The tabs' buttons
// start the core's commands (commands.h), the long ones on a worker thread each; the
// window holds the user's choices and shows progress, and does no database work itself.
#pragma once

#include "commands/commands.h"
#include "observable.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace velmor::gui {

class VelmorGUITest;

// The fixation filters the Fixation tab offers, in its order.
inline constexpr std::array<std::string_view, 3> FIXATION_FILTER_OPTIONS{"BASIC", "IDT", "IVT"};

// Reads a Fixation tab field: blanks around the number, an optional sign, decimal digits,
// and an optional fractional part, which is cut off toward zero ("4.9" reads as 4, "-0.5"
// as 0). Returns nothing, and says why in `problem`, when the text is no such number or
// lies outside the 64-bit range.
std::optional<std::int64_t> read_integer_field(const QString& text, QString& problem);

// The name of a new database as the Create Database dialog hands it on: a name without
// an extension gets ".db3". The extension is looked for in the part after the last "/" or
// "\", and only a "." with something other than "." before it starts one (".db" has none).
QString with_database_extension(const QString& name);

// Every widget of a tab or dialog keeps 5 pixels of space on each side.
inline constexpr int kPad = 5;
// A grid layout for `owner` with that space around its widgets.
QGridLayout* padded_grid(QWidget* owner);

// "icon.ico" from the program's own folder; a null icon, and a note on standard error,
// when it is missing or unreadable.
QIcon program_icon();

class VelmorGUI : public QWidget {
    Q_OBJECT

public:
    // Builds the window with its tabs and writes "Ready"; main() shows it and runs the event loop.
    VelmorGUI();
    // Stops a command that still runs and waits for its thread.
    ~VelmorGUI() override;

    // --- Frame, Database tab and the state every command shares ---
    void update_status_bar();
    void get_data_file();
    void update_label(const QString& db_path, const QString& db_filename);
    void create_db();
    void update_files_label();
    void load_db_window();
    // The close request: true when the window may close now. While a command runs it asks
    // first, and if the user insists, stops the command and closes once it has ended.
    bool shutdown();

    // --- Import XML tab ---
    void get_xml_file();
    void import_xml_data_click();

    // --- Token Analysis tab ---
    void get_srcml_file();
    void source_token_click();

    // --- Fixation tab ---
    void hide_basic_fixation_controls();
    void hide_idt_fixation_controls();
    void hide_ivt_fixation_controls();
    void show_basic_fixation_controls();
    void show_idt_fixation_controls();
    void show_ivt_fixation_controls();
    void fixation_algorithm_changed();
    void generate_fixation_data_click();

    // --- Export tab ---
    void fixation_highlight_browse();
    void fixation_highlight_output_dir();
    void run_fixation_highlight_click();

    // A command's worker thread exists (from its button press until it has ended).
    bool command_running() const noexcept { return command_running_; }
    // Runs the event loop until no command runs.
    void wait_for_command();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class VelmorGUITest;

    // The database a command works on, read from the window when its button is pressed.
    struct ChosenDatabase {
        std::string folder;
        std::string name;
    };

    // A field of the Fixation tab with its label.
    struct ParameterField {
        QLabel* label = nullptr;
        QLineEdit* field = nullptr;
    };

    void build_database_tab();
    void build_import_tab();
    void build_token_tab();
    void build_fixation_tab();
    void build_export_tab();
    // A button in row `row` of a tab's grid that runs `action`.
    QPushButton* add_button(QWidget* tab, const QString& text, const char* name, int row, void (VelmorGUI::*action)(),
                            int column = 1);
    // A caption in column 1 and, beside it, a label whose text changes.
    QLabel* add_value_row(QWidget* tab, const QString& caption, int row, const char* name, const QString& description);
    ParameterField make_parameter_field(const QString& label_text, const char* label_name, const char* field_name,
                                        std::int64_t value, int row);
    static void set_fields_shown(std::initializer_list<const ParameterField*> fields, bool shown);
    // A file chooser whose choice is split at its last "/" into `folder` and `name`, shown
    // whole in `label`, and enables `button`; a cancelled chooser changes nothing.
    void choose_file(const QString& caption, const QString& filters, QString& folder, QString& name, QLabel* label,
                     QPushButton* button);
    void set_input_enabled(bool enabled);
    void show_loaded_files(const std::vector<std::string>& files);

    // The chosen database when a command may use it; otherwise tells the user, under
    // `title`, and returns nothing.
    std::optional<ChosenDatabase> database_for_command(const QString& title);

    // Window side of a long command: makes the window busy at once, then runs `work` on a
    // new worker thread. `title` names the command in the boxes that report its failure
    // and what it passed over; `kept` tells what a failure leaves in the database.
    void start_command(const QString& title, const QString& kept, std::function<void()> work);
    // Worker side: runs `work`, reports a failure, collects notes, ends with "Ready".
    void run_command(const QString& title, const QString& kept, const std::function<void()>& work);
    // Back on the window thread once the worker has finished: joins it.
    void finish_command();
    // The progress sink of the running command: status texts go to the status bar; a
    // stop request ends the command at its next report.
    Progress worker_progress();
    // Runs `call` on the window thread, the worker waiting until it is done.
    void on_window_thread(const std::function<void()>& call);

    // The background operations, on the worker thread.
    void import_xml_data(const ChosenDatabase& db, const std::string& xml_path, const std::string& xml_name);
    void identify_source_tokens(const ChosenDatabase& db, const std::string& archive, bool overwrite);
    void generate_fixation_data(const ChosenDatabase& db, const commands::FixationSettings& settings);
    void run_fixation_highlight(const ChosenDatabase& db, const std::string& archive, const std::string& output_dir);

    // Frame and Database tab.
    QString database_file_path;
    QString database_file_name;
    Observable<QString> loaded_files{QStringLiteral("Database Files:\n\t")};
    Observable<QString> status_bar_text;
    QTabWidget* notebook = nullptr;
    QWidget* database_setup = nullptr;
    QWidget* tab_setup = nullptr;
    QWidget* tab_token = nullptr;
    QWidget* tab_fixation = nullptr;
    QWidget* tab_export = nullptr;
    QFrame* status_frame = nullptr;
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* database_label = nullptr;
    QPushButton* load_database_button = nullptr;
    QLabel* files_label = nullptr;

    // Import XML tab.
    QString xml_file_path = QStringLiteral("./");
    QString xml_file_name;
    QLabel* xml_file_label = nullptr;
    QPushButton* import_xml_button = nullptr;

    // Token Analysis tab.
    QString srcml_file_path = QStringLiteral("./");
    QString srcml_file_name;
    QLabel* srcml_file_label = nullptr;
    QPushButton* identify_token_button = nullptr;
    QCheckBox* token_analysis_overwrite = nullptr;

    // Fixation tab.
    Observable<QString> fixation_algorithm;
    QComboBox* fixation_algorithm_menu = nullptr;
    ParameterField fixation_basic_window_size;
    ParameterField fixation_basic_radius;
    ParameterField fixation_basic_peak;
    ParameterField fixation_idt_duration_window;
    ParameterField fixation_idt_dispersion;
    ParameterField fixation_ivt_velocity;
    ParameterField fixation_ivt_duration;
    QPushButton* generate_fixation_button = nullptr;

    // Export tab.
    QString srcml_token_export_archive;
    QString token_highlighting_export_directory;
    QLabel* export_token_srcml_label = nullptr;
    QLabel* token_highlighting_export_directory_label = nullptr;
    QPushButton* export_token_button = nullptr;

    // The running command. `command_running_` and `close_when_idle_` belong to the window
    // thread; `notes_` to the worker while it runs.
    std::thread worker_;
    bool command_running_ = false;
    bool close_when_idle_ = false;
    std::atomic<bool> stop_requested_{false};
    std::vector<std::string> notes_;
    QPointer<QWidget> focus_before_busy_;
};

}  // namespace velmor::gui
