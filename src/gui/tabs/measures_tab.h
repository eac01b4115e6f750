// The Reading Measures tab: choose the srcML archive the tokens were identified with and an
// output directory, write the reading measures of every fixation run there as two CSV
// tables, and show the run table, a row per run, sortable by any column. Compare Runs writes
// the comparisons of the readers into the same directory, with an optional groups file.
#pragma once

#include "commands/commands.h"
#include "tabs/tab.h"

#include <string>

class QLabel;
class QPushButton;
class QTableWidget;

namespace velmor::gui {

struct ChosenDatabase;

class MeasuresTab : public Tab {
    Q_OBJECT

public:
    MeasuresTab(VelmorGUI& owner, QWidget* parent);

    // "Browse for srcML Archive"; the write button is enabled once both paths are chosen.
    void measures_browse();
    // "Browse for Output Directory"; likewise.
    void measures_output_dir();
    // "Write Reading Measures": starts the measures on a worker thread and returns at once.
    void write_reading_measures_click();
    // "Browse for Groups File" (participant_id,group) and "Clear Groups File": the groups of
    // Compare Runs, which are optional.
    void measures_groups_browse();
    void measures_groups_clear();
    // "Compare Runs": starts the comparisons on a worker thread and returns at once.
    void compare_runs_click();

private:
    friend class VelmorGUITest;

    // The measures, on the worker thread.
    void write_reading_measures(const ChosenDatabase& db, const std::string& archive, const std::string& output_dir);
    // Shows what was written and the run rows, on the window thread.
    void show_result(const commands::ReadingMeasuresResult& result);
    void enable_write_button();
    // The comparisons, on the worker thread; their summary, on the window thread.
    void compare_runs(const ChosenDatabase& db, const std::string& archive, const std::string& output_dir,
                      const std::string& groups);
    void show_comparison(const commands::CompareResult& result);

    QString measures_archive;
    QString measures_directory;
    QLabel* measures_srcml_label = nullptr;
    QLabel* measures_directory_label = nullptr;
    QPushButton* write_measures_button = nullptr;
    QString measures_groups;
    QLabel* measures_groups_label = nullptr;
    QPushButton* clear_groups_button = nullptr;
    QPushButton* compare_runs_button = nullptr;
    QLabel* measures_summary_label = nullptr;
    QTableWidget* run_measures_table = nullptr;
};

}  // namespace velmor::gui
