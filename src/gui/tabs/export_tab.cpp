/*
 * Collects an archive path and an output directory, then runs one of two exports on a worker
 * thread. Both buttons lead to the same starter, which checks the chosen database, copies the
 * paths and calls the export it was given as a member function pointer. Each export returns a
 * result that is turned into a summary text on the worker and put into the label on the window's
 * thread.
 */
#include "tabs/export_tab.h"

#include "commands/commands.h"
#include "export/exporter.h"
#include "dialogs.h"
#include "gui.h"
#include "platform.h"
#include "widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace velmor::gui {

ExportTab::ExportTab(VelmorGUI& owner, QWidget* parent) : Tab(owner, parent, "tab_export", QStringLiteral("Export")) {
    add_button(QStringLiteral("Browse for srcML Archive"), "export_browse_srcml_button", 1,
               [this] { fixation_highlight_browse(); });
    export_token_srcml_label = add_value_row(QStringLiteral("Token Highlighting srcML:"), 2, "export_token_srcml_label",
                                             QStringLiteral("Path of the srcML archive chosen for the export"));
    add_button(QStringLiteral("Browse for Output Directory"), "export_browse_output_button", 3,
               [this] { fixation_highlight_output_dir(); });
    token_highlighting_export_directory_label =
        add_value_row(QStringLiteral("Fixation Output Directory:"), 4, "token_highlighting_export_directory_label",
                      QStringLiteral("Path of the directory the export writes into"));
    export_token_button = add_button(QStringLiteral("Export Fixation Highlighting"), "export_token_button", 5,
                                     [this] { run_fixation_highlight_click(); });
    // Both export buttons start disabled, since neither path is chosen yet; enable_exports
    // switches them on together.
    export_token_button->setEnabled(false);
    export_heat_button = add_button(QStringLiteral("Export Reading Heat Maps"), "export_heat_button", 6,
                                    [this] { run_heat_maps_click(); });
    export_heat_button->setEnabled(false);
    // The closing summary of the last export, as the command line ends it: runs and pages
    // written; for the heat pages also the fixations not placed and the runs read as their
    // corrections. Read by its text, like every label whose text changes.
    export_summary = make_value_label(this, "export_summary",
                                      QStringLiteral("Last export: the runs and pages written, and the runs read as "
                                                     "their corrections"));
    export_summary->setWordWrap(true);
    grid->addWidget(export_summary, 7, 1, 1, 3);  // the whole width, so that the text wraps only where it must
    stretch_after(7, 2);
}

// Called after either path changes, so the order of choosing does not matter: with an archive but
// no directory both buttons stay off, and the second choice turns both on.
void ExportTab::enable_exports() {
    const bool ready = !srcml_token_export_archive.isEmpty() && !token_highlighting_export_directory.isEmpty();
    export_token_button->setEnabled(ready);
    export_heat_button->setEnabled(ready);
}

namespace {

// The page script lies in the folder "stylesheet" beside the program.
std::string pageScript() { return exporter::installedPageScript(); }

}  // namespace

void ExportTab::fixation_highlight_browse() {
    const QString path = dialogs().open_file(&gui, QStringLiteral("Browse for srcML Archive"), kSrcmlFilters);
    // An empty path changes nothing, so an archive chosen earlier stays in use and the buttons
    // keep their state.
    if (path.isEmpty()) return;
    srcml_token_export_archive = path;
    // The label only displays the path; the exports read the stored string, so the two must be
    // changed together.
    export_token_srcml_label->setText(path);
    export_token_srcml_label->repaint();
    enable_exports();
}

void ExportTab::fixation_highlight_output_dir() {
    const QString path = dialogs().choose_folder(&gui, QStringLiteral("Browse for Output Directory"));
    // As with the archive, an empty path keeps the earlier directory.
    if (path.isEmpty()) return;
    token_highlighting_export_directory = path;
    token_highlighting_export_directory_label->setText(path);
    token_highlighting_export_directory_label->repaint();
    enable_exports();
}

// Holds what both exports have in common, so that they differ only in title and work. Further
// exports can use it if they have the ExportWork signature.
void ExportTab::start_export(const QString& title, ExportWork work) {
    const auto db = gui.database_for_command(title);
    // The user has already been told why by database_for_command, so nothing more is shown here.
    if (!db) return;
    gui.commands().start(title,
                         QStringLiteral("The study database was only read. Pages written before the failure stay in "
                                        "the output directory."),
                         [this, work, db = *db, archive = to_std(srcml_token_export_archive),
                          output = to_std(token_highlighting_export_directory)] { (this->*work)(db, archive, output); });
}

void ExportTab::run_fixation_highlight_click() {
    start_export(QStringLiteral("Export Fixation Highlighting"), &ExportTab::run_fixation_highlight);
}

void ExportTab::run_fixation_highlight(const ChosenDatabase& db, const std::string& archive,
                                       const std::string& output_dir) {
    // The window's export opens the study it has loaded as it always has, through create().
    const auto result = commands::exportFixationHighlighting(db.folder, db.name, archive, output_dir, pageScript(),
                                                             gui.commands().progress(), commands::ExportOpening::Create);
    // The summary is made only after the export has returned; if it throws, the label keeps the
    // text of the export before it.
    const QString summary = to_qt(commands::exportSummary(result));
    // Labels may be touched only on the window's thread, hence the hand-over. The lambda holds the
    // summary by reference, so it has to run before this method returns.
    gui.commands().on_window_thread([this, &summary] { export_summary->setText(summary); });
}

void ExportTab::run_heat_maps_click() {
    start_export(QStringLiteral("Export Reading Heat Maps"), &ExportTab::run_heat_maps);
}

// Takes the same inputs and page script as the highlighting export and follows the same path: work
// on the worker thread, then the label on the window's thread. Both write to one label, so it
// shows whichever export finished last.
void ExportTab::run_heat_maps(const ChosenDatabase& db, const std::string& archive, const std::string& output_dir) {
    const auto result =
        commands::exportReadingHeatMaps(db.folder, db.name, archive, output_dir, pageScript(), {}, gui.commands().progress());
    const QString summary = to_qt(commands::heatMapSummary(result));
    gui.commands().on_window_thread([this, &summary] { export_summary->setText(summary); });
}

}  // namespace velmor::gui
