// The Export tab: choose the srcML archive and an output directory, and write for every
// fixation run the highlighted pages of the viewed source files, or the reading heat pages
// (each run's files and the study's, tokens shaded by total fixation time, and an index).
#pragma once

#include "tabs/tab.h"

#include <string>

class QLabel;
class QPushButton;

namespace velmor::gui {

struct ChosenDatabase;

class ExportTab : public Tab {
    Q_OBJECT

public:
    ExportTab(VelmorGUI& owner, QWidget* parent);

    // "Browse for srcML Archive"; the two export buttons are enabled once both paths are chosen.
    void fixation_highlight_browse();
    // "Browse for Output Directory"; likewise.
    void fixation_highlight_output_dir();
    // "Export Fixation Highlighting": starts the export on a worker thread and returns at once.
    void run_fixation_highlight_click();
    // "Export Reading Heat Maps": the heat pages of every run that has fixations, from the same
    // archive into the same folder, on a worker thread.
    void run_heat_maps_click();

private:
    friend class VelmorGUITest;

    // One of the two exports, on the worker thread, from the chosen archive into the chosen folder.
    using ExportWork = void (ExportTab::*)(const ChosenDatabase&, const std::string&, const std::string&);
    // Starts `work` on a worker thread with the chosen paths, the window busy under `title`.
    void start_export(const QString& title, ExportWork work);
    // The export, on the worker thread.
    void run_fixation_highlight(const ChosenDatabase& db, const std::string& archive, const std::string& output_dir);
    // The heat pages, on the worker thread.
    void run_heat_maps(const ChosenDatabase& db, const std::string& archive, const std::string& output_dir);
    void enable_exports();

    QString srcml_token_export_archive;
    QString token_highlighting_export_directory;
    QLabel* export_token_srcml_label = nullptr;
    QLabel* token_highlighting_export_directory_label = nullptr;
    QPushButton* export_token_button = nullptr;
    QPushButton* export_heat_button = nullptr;
    // The closing summary of the last export.
    QLabel* export_summary = nullptr;
};

}  // namespace velmor::gui
