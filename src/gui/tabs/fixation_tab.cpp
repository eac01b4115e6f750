/*
 * Builds the form for two jobs on the chosen study database, making fixation runs and correcting
 * them, and takes both from a button click to a summary line. A click handler reads and checks the
 * fields, asks for the database and hands copies of the values to the command runner. The job then
 * computes on the worker thread and sends its summary text back through on_window_thread. The
 * observed algorithm name decides which parameter fields show, and the same name decides which are
 * read. The srcML archive for corrections comes from the owner window, looked up when the tab is
 * shown and again at the click.
 */
#include "tabs/fixation_tab.h"

#include "dialogs.h"
#include "gui.h"
#include "input_rules.h"
#include "widgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <vector>

namespace velmor::gui {

namespace {

// The runs without fixations the line under the button names one by one.
constexpr std::size_t kNamedEmptyRuns = 5;

}  // namespace

// The grid holds the menu in row 1, the filters' fields in rows 2 to 4, the maximum gap in 5, the
// button in 6, its summary in 7 and the correction group in 8. The three filters reuse the same
// cells, so row 2 holds Window Size, Duration Window and Velocity at once; this works because one
// filter's fields are visible at a time.
FixationTab::FixationTab(VelmorGUI& owner, QWidget* parent)
    : Tab(owner, parent, "tab_fixation", QStringLiteral("Fixation")) {
    auto* caption = make_caption(this, QStringLiteral("Fixation Algorithm: "));
    grid->addWidget(caption, 1, 1, kWest);
    fixation_algorithm_menu = new QComboBox(this);
    fixation_algorithm_menu->setObjectName(QStringLiteral("fixation_algorithm_menu"));
    // A string_view need not end in a null character, so its size is passed along with its data.
    for (const std::string_view name : FIXATION_FILTER_OPTIONS)
        fixation_algorithm_menu->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    fixation_algorithm_menu->setAccessibleName(QStringLiteral("Fixation Algorithm"));
    caption->setBuddy(fixation_algorithm_menu);
    grid->addWidget(fixation_algorithm_menu, 1, 2, Qt::AlignVCenter);

    // The two closing numbers are the starting value and the grid row: here the field starts at 4
    // and sits in row 2.
    fixation_basic_window_size = make_parameter_field(QStringLiteral("Window Size:"), "fixation_field_label_basic_window_size",
                                                      "fixation_field_basic_window_size", 4, 2);
    fixation_basic_radius = make_parameter_field(QStringLiteral("Radius:"), "fixation_field_label_radius",
                                                 "fixation_field_basic_radius", 35, 3);
    fixation_basic_peak = make_parameter_field(QStringLiteral("Peak:"), "fixation_field_label_peak",
                                               "fixation_field_basic_peak", 40, 4);
    fixation_idt_duration_window = make_parameter_field(QStringLiteral("Duration Window:"),
                                                        "fixation_field_label_idt_duration_window",
                                                        "fixation_field_idt_duration_window", 10, 2);
    fixation_idt_dispersion = make_parameter_field(QStringLiteral("Dispersion:"), "fixation_field_label_dispersion",
                                                   "fixation_field_idt_dispersion", 125, 3);
    fixation_ivt_velocity = make_parameter_field(QStringLiteral("Velocity:"), "fixation_field_label_velocity",
                                                 "fixation_field_ivt_velocity", 50, 2);
    fixation_ivt_duration = make_parameter_field(QStringLiteral("Duration (milliseconds):"),
                                                 "fixation_field_label_duration", "fixation_field_ivt_duration", 80, 3);

    // Row 5 lies below the longest filter block, BASIC, whose three fields end in row 4.
    fixation_max_gap = make_parameter_field(QStringLiteral("Maximum gap (milliseconds):"), "fixation_field_label_max_gap",
                                            "fixation_field_max_gap", commands::kDefaultMaxGap, 5);
    // make_parameter_field returns its widgets hidden. This pair belongs to no filter, so none of
    // the show functions would reveal it; it is shown once here and stays visible through changes
    // of filter.
    fixation_max_gap.label->show();
    fixation_max_gap.field->show();

    // Registered after the parameter fields are made, because the callback shows and hides them,
    // and before the first write below, because that write is what brings up the first filter's
    // fields.
    fixation_algorithm.observe([this] { fixation_algorithm_changed(); });
    // Choosing a name writes it even when it is the one already selected.
    connect(fixation_algorithm_menu, &QComboBox::activated, this,
            [this](int index) { fixation_algorithm.set(fixation_algorithm_menu->itemText(index)); });
    // Writes the first menu entry through the observable rather than just leaving it selected.
    // Without this the algorithm name would not match the menu and the filters' fields would all
    // stay hidden until the user picked a name.
    fixation_algorithm.set(fixation_algorithm_menu->itemText(0));

    generate_fixation_button = add_button(QStringLiteral("Generate Fixation Data"), "generate_fixation_button", 6,
                                          [this] { generate_fixation_data_click(); });
    grid->setAlignment(generate_fixation_button, Qt::AlignBottom | Qt::AlignHCenter);
    // The closing summary of the last run, until the next run: runs and fixations written, what
    // was cut at pauses, the runs that found no fixation. Read by its text, like every label
    // whose text changes.
    fixation_summary = make_value_label(this, "fixation_summary",
                                        QStringLiteral("Last fixation run: the runs and fixations written, the cut at "
                                                       "pauses, and any run that found no fixation"));
    fixation_summary->setWordWrap(true);
    grid->addWidget(fixation_summary, 7, 1, 1, 3);  // the whole width, so that the text wraps only where it must

    // Corrected runs: the reader's lines and tokens, with the tracker's vertical drift taken off.
    auto* correction = new QGroupBox(QStringLiteral("Corrected runs"), this);
    correction->setObjectName(QStringLiteral("correction_group"));
    auto* box = new QGridLayout(correction);
    // Captures by reference, which is fine as it is called just within this constructor. The group
    // box is the parent of both widgets and so deletes them with itself.
    const auto add_field = [&](const QString& caption_text, const char* name, const QString& value, int row) {
        auto* caption_label = make_caption(correction, caption_text);
        auto* field = new QLineEdit(value, correction);
        field->setObjectName(QString::fromLatin1(name));
        set_width_in_chars(field, 10);
        // Takes out every colon, not just the last: "Editor tab width (characters, empty:
        // learned):" becomes "Editor tab width (characters, empty learned)".
        field->setAccessibleName(QString(caption_text).remove(QLatin1Char(':')).trimmed());
        caption_label->setBuddy(field);
        box->addWidget(caption_label, row, 0, kWest);
        box->addWidget(field, row, 1, kWest);
        return field;
    };
    // The starting text is a word, not a number; read_offset_and_snap passes the reading on in its
    // canonical text form for that reason.
    correction_offset = add_field(QStringLiteral("Vertical offset (pixels, auto or none):"), "correction_offset",
                                  QStringLiteral("auto"), 0);
    correction_snap = add_field(QStringLiteral("Snap to a token within (character widths on screen):"), "correction_snap",
                                QString::number(correction::kDefaultSnap), 1);
    // Starts empty, which read_offset_and_snap takes as no width given, leaving the settings' own
    // initial value in place.
    correction_tab_width = add_field(QStringLiteral("Editor tab width (characters, empty: learned):"),
                                     "correction_tab_width", QString(), 2);
    correction_archive = make_value_label(correction, "correction_archive",
                                          QStringLiteral("The srcML archive the correction will use"));
    correction_archive->setWordWrap(true);
    box->addWidget(correction_archive, 3, 0, 1, 3);
    correct_fixation_button = new QPushButton(QStringLiteral("Correct Fixation Runs"), correction);
    correct_fixation_button->setObjectName(QStringLiteral("correct_fixation_button"));
    connect(correct_fixation_button, &QPushButton::clicked, this, [this] { correct_fixation_runs_click(); });
    box->addWidget(correct_fixation_button, 4, 0, kWest);
    // Read by its text, like the line under "Generate Fixation Data".
    correction_summary = make_value_label(correction, "correction_summary",
                                          QStringLiteral("Last correction: each corrected run, its new run and "
                                                         "the offset taken off"));
    correction_summary->setWordWrap(true);
    box->addWidget(correction_summary, 5, 0, 1, 3);
    // The empty third column takes the spare width, which keeps the captions and their fields
    // together on the left.
    box->setColumnStretch(2, 1);
    grid->addWidget(correction, 8, 1, 1, 3);
    stretch_after(8, 2);
}

// Makes a caption and its field in columns 1 and 2 of the given row and returns them hidden. The
// struct holds plain pointers and can be copied freely: the tab is the parent of both widgets and
// owns them.
FixationTab::ParameterField FixationTab::make_parameter_field(const QString& label_text, const char* label_name,
                                                              const char* field_name, std::int64_t value, int row) {
    ParameterField p;
    p.label = make_caption(this, label_text);
    p.label->setObjectName(QString::fromLatin1(label_name));
    p.field = new QLineEdit(QString::number(value), this);
    p.field->setObjectName(QString::fromLatin1(field_name));
    set_width_in_chars(p.field, 10);
    // "Window Size:" gives the accessible name "Window Size". read_fixation_settings puts this
    // name into its error messages, so a change to the caption changes those messages too.
    p.field->setAccessibleName(QString(label_text).remove(QLatin1Char(':')).trimmed());
    p.label->setBuddy(p.field);
    grid->addWidget(p.label, row, 1, kWest);
    grid->addWidget(p.field, row, 2, kWest);
    p.label->hide();
    p.field->hide();
    return p;
}

// Label and field are switched together, so a caption is not left standing without its field.
// Visibility is the sole thing changed; the text in a hidden field survives.
void FixationTab::set_fields_shown(std::initializer_list<const ParameterField*> fields, bool shown) {
    for (const ParameterField* p : fields) {
        p->label->setVisible(shown);
        p->field->setVisible(shown);
    }
}

// Has to list the same fields as show_basic_fixation_controls. A BASIC field missing here would
// stay on screen over another filter's field in the same cell.
void FixationTab::hide_basic_fixation_controls() {
    set_fields_shown({&fixation_basic_window_size, &fixation_basic_radius, &fixation_basic_peak}, false);
}

void FixationTab::hide_idt_fixation_controls() {
    set_fields_shown({&fixation_idt_duration_window, &fixation_idt_dispersion}, false);
}

void FixationTab::hide_ivt_fixation_controls() {
    set_fields_shown({&fixation_ivt_velocity, &fixation_ivt_duration}, false);
}

// The other two filters' fields go first, since they share grid cells with these; row 2, for one,
// would otherwise show two fields on top of each other for a moment.
void FixationTab::show_basic_fixation_controls() {
    hide_idt_fixation_controls();
    hide_ivt_fixation_controls();
    set_fields_shown({&fixation_basic_window_size, &fixation_basic_radius, &fixation_basic_peak}, true);
}

// Fills rows 2 and 3; row 4 stays empty, as Peak belongs to BASIC.
void FixationTab::show_idt_fixation_controls() {
    hide_basic_fixation_controls();
    hide_ivt_fixation_controls();
    set_fields_shown({&fixation_idt_duration_window, &fixation_idt_dispersion}, true);
}

void FixationTab::show_ivt_fixation_controls() {
    hide_idt_fixation_controls();
    hide_basic_fixation_controls();
    set_fields_shown({&fixation_ivt_velocity, &fixation_ivt_duration}, true);
}

// The name may be written by code as well as by the menu, so the menu is brought into line here.
// Selecting an index from code does not emit activated, which a user's choice does, so this cannot
// loop back into another write.
void FixationTab::fixation_algorithm_changed() {
    const QString& name = fixation_algorithm.get();
    const int index = fixation_algorithm_menu->findText(name);
    // A name that is not in the menu gives -1; the menu then keeps its selection.
    if (index >= 0) fixation_algorithm_menu->setCurrentIndex(index);
    // A name other than BASIC or IDT shows the IVT fields. read_fixation_settings branches in the
    // same way, and the two must stay in step so that the fields read are the fields on screen.
    if (name == QLatin1String("BASIC"))
        show_basic_fixation_controls();
    else if (name == QLatin1String("IDT"))
        show_idt_fixation_controls();
    else
        show_ivt_fixation_controls();
}

// Works from a table: the filter picks a list of rows, and one loop reads, checks and stores them.
// It stops at the first field it cannot use, so the user sees one error at a time. The values are
// then checked together, since fields that read well singly may still not suit the filter as a
// set.
std::optional<commands::FixationSettings> FixationTab::read_fixation_settings(const QString& title) {
    commands::FixationSettings settings;
    settings.algorithm = to_std(fixation_algorithm.get());

    // Only the selected filter's fields are read; the others keep their text for later.
    struct Read {
        // The pointers lead to the tab's fields and to locals of this function, so the rows must
        // not outlive the call.
        const ParameterField* field;
        std::int64_t* value;
        commands::FixationParameter parameter;
    };
    std::vector<Read> reads;
    if (settings.algorithm == "BASIC") {
        reads = {{&fixation_basic_window_size, &settings.window_size, commands::FixationParameter::WindowSize},
                 {&fixation_basic_radius, &settings.radius, commands::FixationParameter::Radius},
                 {&fixation_basic_peak, &settings.peak, commands::FixationParameter::Peak}};
    } else if (settings.algorithm == "IDT") {
        reads = {{&fixation_idt_duration_window, &settings.duration_window, commands::FixationParameter::DurationWindow},
                 {&fixation_idt_dispersion, &settings.dispersion, commands::FixationParameter::Dispersion}};
    } else {
        reads = {{&fixation_ivt_velocity, &settings.velocity, commands::FixationParameter::Velocity},
                 {&fixation_ivt_duration, &settings.duration, commands::FixationParameter::Duration}};
    }
    // The maximum gap reads as none (no cut) when empty, blank or "none".
    std::int64_t max_gap = 0;
    // Added last, so that a fault in the filter's own fields is reported before one in the maximum
    // gap.
    reads.push_back({&fixation_max_gap, &max_gap, commands::FixationParameter::MaxGap});
    // Lets the check below name a parameter as the form does, by the accessible name of its field.
    // A parameter that was not read here falls back to the command's own label.
    auto field_name = [&reads](commands::FixationParameter parameter) {
        for (const Read& r : reads)
            if (r.parameter == parameter) return to_std(r.field->field->accessibleName());
        return commands::fixationParameterLabel(parameter);
    };
    // The rule comes from the command layer by parameter, so the permitted range and the range
    // quoted in the message have one source.
    for (const Read& r : reads) {
        const NumberField rule = commands::fixationParameterField(r.parameter);
        const NumberReading reading = read_number_field(r.field->field->text(), rule);
        if (!reading.read()) {
            // The three texts are filled in by a single arg call, so a percent sign followed by a
            // digit inside one of them is not taken for a placeholder.
            dialogs().error_box(&gui, title,
                                QStringLiteral("The field %1: %2. Enter a whole number from %3; a fractional part is "
                                               "cut off.")
                                    .arg(r.field->field->accessibleName(), to_qt(reading.problem), to_qt(rangeText(rule))));
            r.field->field->setFocus();
            return std::nullopt;
        }
        // A reading can succeed without a number, as an empty maximum gap does. The target then
        // keeps what it had, which for max_gap is 0.
        if (reading.number) *r.value = *reading.number;
    }
    // Zero serves as the mark for no number read: an entry of 250 is stored, while "none" leaves
    // settings.max_gap as it was constructed.
    if (max_gap != 0) settings.max_gap = max_gap;  // a read number is at least 1
    if (const auto problem = commands::checkFixationSettings(settings, field_name)) {
        dialogs().error_box(&gui, title,
                            QStringLiteral("The %1 filter cannot run: %2.").arg(fixation_algorithm.get(), to_qt(*problem)));
        return std::nullopt;
    }
    return settings;
}

// The fields are read before the database is asked for, so a mistyped number is reported first and
// nothing has been started by then.
void FixationTab::generate_fixation_data_click() {
    const QString title = QStringLiteral("Generate Fixation Data");
    const auto settings = read_fixation_settings(title);
    if (!settings) return;
    const auto db = gui.database_for_command(title);
    if (!db) return;
    // The job gets its own copies of the database and the settings, because this handler returns
    // while the job is still to run and its locals are gone by then.
    gui.commands().start(title,
                         QStringLiteral("The fixation runs of the sessions finished before the failure stay in the "
                                        "study database; the run that failed was rolled back."),
                         [this, db = *db, settings = *settings] { generate_fixation_data(db, settings); });
}

// Runs off the window thread, so the label is not touched directly; the text is worked out here
// and just the setText call is passed across.
void FixationTab::generate_fixation_data(const ChosenDatabase& db, const commands::FixationSettings& settings) {
    const auto result = commands::generateFixationData(db.folder, db.name, settings, gui.commands().progress());
    // Past a few, the runs without fixations are counted rather than named, so that the line stays short.
    const QString summary = to_qt(commands::fixationRunsSummary(settings, result, kNamedEmptyRuns));
    // The lambda borrows the local summary, which relies on on_window_thread returning after the
    // lambda has run, not before.
    gui.commands().on_window_thread([this, &summary] { fixation_summary->setText(summary); });
}

// Fills settings as it goes: when the snap field fails, the offset has already been stored. The
// caller must therefore drop the settings on false, as correct_fixation_runs_click does.
bool FixationTab::read_offset_and_snap(const QString& title, correction::CorrectionSettings& settings) {
    const NumberReading offset = read_number_field(correction_offset->text(), correction::kOffsetField);
    if (!offset.read()) {
        dialogs().error_box(&gui, title,
                            QStringLiteral("The field Vertical offset: %1. Enter auto, none or a whole number of pixels "
                                           "from %2; a fractional part is cut off.")
                                .arg(to_qt(offset.problem), to_qt(rangeText(correction::kOffsetField))));
        correction_offset->setFocus();
        return false;
    }
    // The reading may be a word such as auto or none, so the canonical text is parsed into the
    // settings instead of a number being copied.
    correction::parseOffset(offset.canonical(), settings);
    const NumberReading snap = read_number_field(correction_snap->text(), correction::kSnapField);
    if (!snap.read()) {
        dialogs().error_box(&gui, title,
                            QStringLiteral("The field Snap to a token within: %1. Enter a whole number of characters "
                                           "from %2; 0 turns snapping off.")
                                .arg(to_qt(snap.problem), to_qt(rangeText(correction::kSnapField))));
        correction_snap->setFocus();
        return false;
    }
    // Takes the number without testing for it, so kSnapField must stay a rule under which a
    // successful reading has one. Zero is a proper value here and turns snapping off.
    settings.snap = *snap.number;
    // Empty: learned from the samples.
    if (!correction_tab_width->text().trimmed().isEmpty()) {
        // Reached when something other than blanks was typed. With the field empty or blank,
        // tab_width is left untouched and the rule is not consulted.
        const NumberReading tabs = read_number_field(correction_tab_width->text(), correction::kTabWidthField);
        if (!tabs.read()) {
            dialogs().error_box(&gui, title,
                                QStringLiteral("The field Editor tab width: %1. Enter a whole number of characters "
                                               "from %2, or leave it empty to learn it from the samples.")
                                    .arg(to_qt(tabs.problem), to_qt(rangeText(correction::kTabWidthField))));
            correction_tab_width->setFocus();
            return false;
        }
        settings.tab_width = *tabs.number;
    }
    return true;
}

// Checks run from the form outwards: the fields, then the archive, then the database. A failure at
// one of them returns before the job is started.
void FixationTab::correct_fixation_runs_click() {
    const QString title = QStringLiteral("Correct Fixation Runs");
    correction::CorrectionSettings settings;
    if (!read_offset_and_snap(title, settings)) return;
    // Refreshes the line in the group first, so that it names the archive this click is about to
    // use.
    show_correction_archive();
    const std::string archive = gui.srcml_archive();
    if (archive.empty()) {
        dialogs().error_box(&gui, title,
                            QStringLiteral("No srcML archive is chosen. Choose the archive the tokens were identified "
                                           "with on the Token Analysis tab (Browse for srcML Archive) first."));
        return;
    }
    const auto db = gui.database_for_command(title);
    if (!db) return;
    // The archive path goes into the job by value, so choosing another archive on the Token
    // Analysis tab does not redirect a correction already started.
    gui.commands().start(title,
                         QStringLiteral("The corrected runs written before the failure stay in the study database; "
                                        "the run that failed was rolled back, and no source run was changed."),
                         [this, db = *db, archive, settings] { correct_fixation_runs(db, archive, settings); });
}

// Follows the same path as generate_fixation_data: compute on the worker, then set the label on
// the window thread.
void FixationTab::correct_fixation_runs(const ChosenDatabase& db, const std::string& archive,
                                        const correction::CorrectionSettings& settings) {
    const auto result = commands::correctFixationRuns(db.folder, db.name, archive, {}, settings, gui.commands().progress());
    // Trimmed so that line breaks around the summary do not become blank lines in the label.
    QString summary = to_qt(commands::correctionSummary(result)).trimmed();
    gui.commands().on_window_thread([this, &summary] { correction_summary->setText(summary); });
}

void FixationTab::show_correction_archive() {
    const std::string archive = gui.srcml_archive();
    correction_archive->setText(archive.empty()
                                    ? QStringLiteral("Archive: none chosen yet (choose it on the Token Analysis tab)")
                                    : QStringLiteral("Archive: %1").arg(to_qt(archive)));
}

// The archive is chosen on a different tab and no notice of a change arrives here, so the line is
// brought up to date when this tab comes into view.
void FixationTab::showEvent(QShowEvent* event) {
    show_correction_archive();
    Tab::showEvent(event);
}

}  // namespace velmor::gui
