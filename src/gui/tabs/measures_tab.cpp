/*
 * Writes reading measures and run comparisons for the chosen study database and shows what came
 * out. The browse handlers keep the archive, the output directory and an optional groups file in
 * members; the command buttons come on once the first two are set. A command copies those paths
 * into a job, which computes on the worker thread and passes its result to a display method on the
 * window thread. Both commands write to the same summary label, so the later text replaces the
 * earlier, while the run table is filled by Write Reading Measures alone.
 */
#include "tabs/measures_tab.h"

#include "dialogs.h"
#include "gui.h"
#include "measures/reading_measures.h"
#include "widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <optional>
#include <vector>

namespace velmor::gui {

namespace {

// The run table's columns that hold texts; every other one holds numbers (a share may be empty).
bool isTextColumn(const std::string& column) { return column == "participant_id" || column == "filter"; }

}  // namespace

MeasuresTab::MeasuresTab(VelmorGUI& owner, QWidget* parent)
    : Tab(owner, parent, "tab_measures", QStringLiteral("Reading Measures")) {
    add_button(QStringLiteral("Browse for srcML Archive"), "measures_browse_srcml_button", 1,
               [this] { measures_browse(); });
    measures_srcml_label = add_value_row(QStringLiteral("Reading Measures srcML:"), 2, "measures_srcml_label",
                                         QStringLiteral("Path of the srcML archive the tokens were identified with"));
    add_button(QStringLiteral("Browse for Output Directory"), "measures_browse_output_button", 3,
               [this] { measures_output_dir(); });
    measures_directory_label =
        add_value_row(QStringLiteral("Measures Output Directory:"), 4, "measures_directory_label",
                      QStringLiteral("Path of the directory the two measure tables are written into"));
    add_button(QStringLiteral("Browse for Groups File"), "measures_browse_groups_button", 5,
               [this] { measures_groups_browse(); });
    clear_groups_button = add_button(QStringLiteral("Clear Groups File"), "measures_clear_groups_button", 5,
                                     [this] { measures_groups_clear(); }, 2);
    // Enabled just while a groups file is set: measures_groups_browse turns it on and
    // measures_groups_clear turns it off again.
    clear_groups_button->setEnabled(false);
    measures_groups_label = add_value_row(QStringLiteral("Groups File (optional):"), 6, "measures_groups_label",
                                          QStringLiteral("Path of the CSV file (participant_id,group) of the "
                                                         "participants' groups that Compare Runs sums up"));
    // "None" is display text. The member behind it stays empty, and that empty string is what
    // Compare Runs receives.
    measures_groups_label->setText(QStringLiteral("None"));
    write_measures_button = add_button(QStringLiteral("Write Reading Measures"), "write_measures_button", 7,
                                       [this] { write_reading_measures_click(); });
    // Both command buttons start disabled, as neither path is chosen yet; enable_write_button
    // turns them on.
    write_measures_button->setEnabled(false);
    compare_runs_button =
        add_button(QStringLiteral("Compare Runs"), "compare_runs_button", 7, [this] { compare_runs_click(); }, 2);
    compare_runs_button->setEnabled(false);

    measures_summary_label = make_value_label(this, "measures_summary_label",
                                              QStringLiteral("What the last Write Reading Measures or Compare Runs wrote"));
    measures_summary_label->setWordWrap(true);
    grid->addWidget(measures_summary_label, 8, 1, 1, 2);  // the whole width, so that the text wraps only where it must

    QStringList heads;
    // The headings come from the same runColumns list by which show_result tells text from
    // numbers, so a new column needs no second list here.
    for (const std::string& column : measures::runColumns()) heads << to_qt(column);
    run_measures_table = make_table(this, "run_measures_table", QStringLiteral("Run measures"), heads);
    run_measures_table->setAccessibleDescription(
        QStringLiteral("A row per fixation run, as in run_measures.csv: its fixations, how many lie on the code, and "
                       "the shares of the saccades on code that go forward, back, and to the same or next line."));
    grid->addWidget(run_measures_table, 9, 1, 1, 2);
    // The table's row takes the spare height, so enlarging the window shows more runs instead of
    // spreading the buttons apart.
    grid->setRowStretch(9, 1);
    grid->setColumnStretch(2, 1);
}

// Called after either path changes, so the two may be chosen in either order. The groups file
// plays no part, being optional.
void MeasuresTab::enable_write_button() {
    write_measures_button->setEnabled(!measures_archive.isEmpty() && !measures_directory.isEmpty());
    // Compare Runs needs the same two paths and so copies the state just set.
    compare_runs_button->setEnabled(write_measures_button->isEnabled());
}

// Cancelling the dialog gives an empty path, and the earlier choice then stays in force.
void MeasuresTab::measures_browse() {
    const QString path = dialogs().open_file(&gui, QStringLiteral("Browse for srcML Archive"), kSrcmlFilters);
    if (path.isEmpty()) return;
    measures_archive = path;
    measures_srcml_label->setText(path);
    // Draws the new path at once instead of waiting for the event loop to get to it.
    measures_srcml_label->repaint();
    enable_write_button();
}

void MeasuresTab::measures_output_dir() {
    const QString path = dialogs().choose_folder(&gui, QStringLiteral("Browse for Output Directory"));
    if (path.isEmpty()) return;
    measures_directory = path;
    measures_directory_label->setText(path);
    measures_directory_label->repaint();
    enable_write_button();
}

// Has no call to enable_write_button, because a groups file does not decide whether a command can
// run.
void MeasuresTab::measures_groups_browse() {
    const QString path =
        dialogs().open_file(&gui, QStringLiteral("Browse for Groups File"), QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) return;
    measures_groups = path;
    measures_groups_label->setText(path);
    clear_groups_button->setEnabled(true);
}

// Member, label and button change together, so the form cannot show a file that would no longer be
// used.
void MeasuresTab::measures_groups_clear() {
    measures_groups.clear();
    measures_groups_label->setText(QStringLiteral("None"));
    clear_groups_button->setEnabled(false);
}

void MeasuresTab::compare_runs_click() {
    const QString title = QStringLiteral("Compare Runs");
    const auto db = gui.database_for_command(title);
    if (!db) return;
    // The three paths are converted and copied at the click; browsing again while the job runs
    // does not affect it.
    gui.commands().start(title, QStringLiteral("The study database was only read; no table was written."),
                         [this, db = *db, archive = to_std(measures_archive), output = to_std(measures_directory),
                          groups = to_std(measures_groups)] { compare_runs(db, archive, output, groups); });
}

// Runs on the worker thread. The groups path travels inside the settings, whose other values keep
// their defaults.
void MeasuresTab::compare_runs(const ChosenDatabase& db, const std::string& archive, const std::string& output_dir,
                               const std::string& groups) {
    commands::CompareSettings settings;
    settings.groups_file = groups;
    const commands::CompareResult result =
        commands::compareRuns(db.folder, db.name, archive, output_dir, settings, gui.commands().progress());
    // The lambda borrows result from this frame, so on_window_thread has to finish running it
    // before returning.
    gui.commands().on_window_thread([&] { show_comparison(result); });
}

// Puts the summary first and then one line per written file; two files add two lines. With none
// written the summary stands alone.
void MeasuresTab::show_comparison(const commands::CompareResult& result) {
    QString text = to_qt(commands::compareSummary(result));
    for (const std::string& file : result.written) text += QLatin1Char('\n') + to_qt(file);
    measures_summary_label->setText(text);
}

void MeasuresTab::write_reading_measures_click() {
    const QString title = QStringLiteral("Write Reading Measures");
    const auto db = gui.database_for_command(title);
    if (!db) return;
    // The groups file is left out of the copies, as this command makes no use of it.
    gui.commands().start(title,
                         QStringLiteral("The study database was only read; neither table was written."),
                         [this, db = *db, archive = to_std(measures_archive), output = to_std(measures_directory)] {
                             write_reading_measures(db, archive, output);
                         });
}

void MeasuresTab::write_reading_measures(const ChosenDatabase& db, const std::string& archive,
                                         const std::string& output_dir) {
    const commands::ReadingMeasuresResult result =
        commands::writeReadingMeasures(db.folder, db.name, archive, output_dir, gui.commands().progress());
    gui.commands().on_window_thread([&] { show_result(result); });
}

// Shows the summary with both file paths, then turns the runs into table cells. A cell is made
// from the same text that runCells gives, with a number added where the column holds one.
void MeasuresTab::show_result(const commands::ReadingMeasuresResult& result) {
    measures_summary_label->setText(to_qt(commands::readingMeasuresSummary(result)) + QLatin1Char('\n') +
                                    to_qt(result.aoi_file) + QLatin1Char('\n') + to_qt(result.run_file));
    const std::vector<std::string>& columns = measures::runColumns();
    std::vector<std::vector<SortItem*>> cells;
    cells.reserve(result.run_rows.size());
    for (const measures::RunMeasures& run : result.run_rows) {
        std::vector<SortItem*>& line = cells.emplace_back();
        const std::vector<std::string> texts = measures::runCells(run);
        for (std::size_t c = 0; c < texts.size(); ++c) {
            std::optional<double> number;
            // A participant "007" stays plain text even though it would parse as 7, and an empty
            // share gets no number instead of a zero. A share of "0.25" carries both its text and
            // the number 0.25. Using at makes a row with more cells than there are columns throw
            // instead of reading past the end.
            if (!isTextColumn(columns.at(c)) && !texts[c].empty()) {
                bool ok = false;
                const double value = to_qt(texts[c]).toDouble(&ok);
                if (ok) number = value;
            }
            // The items are bare pointers made with new, so fill_table has to take them over;
            // nothing here deletes them.
            line.push_back(new SortItem(to_qt(texts[c]), number));
        }
    }
    fill_table(run_measures_table, cells);
}

}  // namespace velmor::gui
