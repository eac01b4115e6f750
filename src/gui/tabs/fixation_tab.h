// The Fixation tab: choose one of the three fixation filters, set its parameters, and
// make a fixation run for every session of the chosen study database. Only the selected
// filter's fields show; the others keep their text while hidden. The maximum gap, under them,
// applies to every filter; left empty, the targets' samples are not cut at pauses.
#pragma once

#include "commands/commands.h"
#include "observable.h"
#include "tabs/tab.h"

#include <cstdint>
#include <initializer_list>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmor::gui {

struct ChosenDatabase;

class FixationTab : public Tab {
    Q_OBJECT

public:
    FixationTab(VelmorGUI& owner, QWidget* parent);

    void hide_basic_fixation_controls();
    void hide_idt_fixation_controls();
    void hide_ivt_fixation_controls();
    // Each shows its filter's fields and hides the other two filters'.
    void show_basic_fixation_controls();
    void show_idt_fixation_controls();
    void show_ivt_fixation_controls();
    // Runs on every write of `fixation_algorithm`: shows the written filter's fields.
    void fixation_algorithm_changed();
    // "Generate Fixation Data": reads the selected filter's fields, then starts the runs on
    // a worker thread and returns at once. A field it cannot use is named in an error box.
    void generate_fixation_data_click();
    // The settings the selected filter's fields and the maximum gap give, read as the command
    // line reads its options; nothing, after an error box titled `title` that names the field
    // at fault, when a field cannot be used.
    std::optional<commands::FixationSettings> read_fixation_settings(const QString& title);
    // The offset, snap distance and tab width of the correction group, read likewise into
    // `settings`; false after the error box.
    bool read_offset_and_snap(const QString& title, correction::CorrectionSettings& settings);
    // "Correct Fixation Runs": reads the offset, the snap distance, the tab width and the archive
    // chosen on the Token Analysis tab, then corrects every uncorrected run on a worker thread.
    void correct_fixation_runs_click();
    // Names the archive the correction will use (the Token Analysis tab's), or says none is chosen.
    void show_correction_archive();

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class VelmorGUITest;

    // A field of the tab with its label.
    struct ParameterField {
        QLabel* label = nullptr;
        QLineEdit* field = nullptr;
    };

    ParameterField make_parameter_field(const QString& label_text, const char* label_name, const char* field_name,
                                        std::int64_t value, int row);
    static void set_fields_shown(std::initializer_list<const ParameterField*> fields, bool shown);
    // The runs, on the worker thread.
    void generate_fixation_data(const ChosenDatabase& db, const commands::FixationSettings& settings);
    // The corrections, on the worker thread.
    void correct_fixation_runs(const ChosenDatabase& db, const std::string& archive,
                               const correction::CorrectionSettings& settings);

    Observable<QString> fixation_algorithm;
    QComboBox* fixation_algorithm_menu = nullptr;
    ParameterField fixation_basic_window_size;
    ParameterField fixation_basic_radius;
    ParameterField fixation_basic_peak;
    ParameterField fixation_idt_duration_window;
    ParameterField fixation_idt_dispersion;
    ParameterField fixation_ivt_velocity;
    ParameterField fixation_ivt_duration;
    // Under every filter's fields: the longest pause kept inside one gaze vector.
    ParameterField fixation_max_gap;
    QPushButton* generate_fixation_button = nullptr;
    // The last run's closing summary, as velmor-cli fixations ends: runs and fixations written,
    // the pause sentence, the runs that found no fixation.
    QLabel* fixation_summary = nullptr;
    // The group under it: the corrected runs.
    QLineEdit* correction_offset = nullptr;
    QLineEdit* correction_snap = nullptr;
    QLineEdit* correction_tab_width = nullptr;
    QLabel* correction_archive = nullptr;
    QPushButton* correct_fixation_button = nullptr;
    // The closing summary of the last correction.
    QLabel* correction_summary = nullptr;
};

}  // namespace velmor::gui
