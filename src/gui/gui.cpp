#include "gui.h"

#include "database_window.h"
#include "dialogs.h"
#include "platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QThread>

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>

namespace velmor::gui {

namespace {

constexpr Qt::Alignment kWest = Qt::AlignLeft | Qt::AlignVCenter;

const QString kReady = QStringLiteral("Ready");

// Thrown through a command by its progress sink once the user has asked to stop it. It is
// no std::exception, so that no handler of the core takes it for a failure of its own;
// the command's owners roll back what it had not committed as it unwinds.
struct CommandStopped {};

// Keeps a tab's widgets at the top left when the window grows: the row and column after
// the last used ones take the room.
void stretch_after(QGridLayout* grid, int last_row, int last_column) {
    grid->setRowStretch(last_row + 1, 1);
    grid->setColumnStretch(last_column + 1, 1);
}

// A label whose text changes (a chosen path, the status, the file list). Assistive
// technology reads its text; the description says what the text is.
QLabel* make_value_label(QWidget* parent, const char* name, const QString& description) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleDescription(description);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The status label: a message longer than the room the window gives it is shown with its
// middle elided (the file at its end stays readable) instead of widening the window. Its
// text, which assistive technology reads, stays whole.
class StatusLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
        style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

QLabel* make_caption(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// An entry as wide as `chars` digits of its font.
void set_width_in_chars(QLineEdit* entry, int chars) {
    const QFontMetrics metrics(entry->font());
    QStyleOptionFrame option;
    option.initFrom(entry);
    option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
    // QLineEdit keeps a margin of two pixels on either side of its text.
    const QSize text(metrics.horizontalAdvance(QString(chars, QLatin1Char('0'))) + 4, metrics.height());
    entry->setFixedWidth(entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, entry).width());
}

QString to_qt(const std::string& text) { return QString::fromStdString(text); }
std::string to_std(const QString& text) { return text.toStdString(); }

// The chosen folder and file name joined as the status bar and the labels show them.
QString joined(const QString& folder, const QString& name) {
    return to_qt(platform::joinPath(to_std(folder), to_std(name)));
}

const QString kSqliteFilters = QStringLiteral("Sqlite files (*.db *.db3 *.sqlite *.sqlite3);;All files (*)");
const QString kXmlFilters = QStringLiteral("XML files (*.xml);;All files (*)");
const QString kSrcmlFilters = QStringLiteral("srcML files (*.xml *.srcml);;All files (*)");

}  // namespace

QGridLayout* padded_grid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(kPad, kPad, kPad, kPad);
    grid->setHorizontalSpacing(2 * kPad);
    grid->setVerticalSpacing(2 * kPad);
    return grid;
}

std::optional<std::int64_t> read_integer_field(const QString& text, QString& problem) {
    const std::string value = to_std(text.trimmed());
    const char* first = value.data();
    const char* const last = first + value.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    const char* const digits = first;
    while (first != last && *first >= '0' && *first <= '9') ++first;
    const char* const digits_end = first;
    std::size_t fraction_digits = 0;
    if (first != last && *first == '.') {
        ++first;
        while (first != last && *first >= '0' && *first <= '9') ++first, ++fraction_digits;
    }
    if (first != last || (digits == digits_end && fraction_digits == 0)) {
        problem = text.trimmed().isEmpty() ? QStringLiteral("is empty")
                                           : QStringLiteral("holds \"%1\", which is not a number").arg(text);
        return std::nullopt;
    }
    // The integer part, read as a magnitude so that the most negative value reads too.
    std::uint64_t magnitude = 0;
    if (digits != digits_end) {
        const auto [end, ec] = std::from_chars(digits, digits_end, magnitude);
        if (ec != std::errc() || end != digits_end) magnitude = std::numeric_limits<std::uint64_t>::max();
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) {
        problem = QStringLiteral("holds %1, which is too large").arg(text.trimmed());
        return std::nullopt;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

QString with_database_extension(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(cut + 1);
    qsizetype lead = 0;
    while (lead < last.size() && last[lead] == QLatin1Char('.')) ++lead;
    const bool has_extension = last.indexOf(QLatin1Char('.'), lead) > 0;
    return has_extension ? name : name + QStringLiteral(".db3");
}

QIcon program_icon() {
    static const QIcon icon = [] {
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/icon.ico");
        QIcon loaded(path);
        if (loaded.availableSizes().isEmpty()) {
            std::fprintf(stderr, "velmor: starting without the window icon: cannot read %s\n", qPrintable(path));
            return QIcon();
        }
        return loaded;
    }();
    return icon;
}

// ---------------------------------------------------------------------------------------
// Construction

VelmorGUI::VelmorGUI() {
    setWindowTitle(QStringLiteral("Velmor Toolkit"));
    const QIcon icon = program_icon();
    if (!icon.isNull()) setWindowIcon(icon);

    status_bar_text.observe([this] { update_status_bar(); });

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(kPad, kPad, kPad, 0);
    grid->setSpacing(0);

    notebook = new QTabWidget(this);
    notebook->setObjectName(QStringLiteral("notebook"));
    grid->addWidget(notebook, 0, 0);
    const std::pair<QWidget**, const char*> tabs[] = {{&database_setup, "Database"},
                                                      {&tab_setup, "Import XML"},
                                                      {&tab_token, "Token Analysis"},
                                                      {&tab_fixation, "Fixation"},
                                                      {&tab_export, "Export"}};
    for (const auto& [frame, title] : tabs) {
        *frame = new QWidget(notebook);
        notebook->addTab(*frame, QString::fromLatin1(title));
    }
    database_setup->setObjectName(QStringLiteral("database_setup"));
    tab_setup->setObjectName(QStringLiteral("tab_setup"));
    tab_token->setObjectName(QStringLiteral("tab_token"));
    tab_fixation->setObjectName(QStringLiteral("tab_fixation"));
    tab_export->setObjectName(QStringLiteral("tab_export"));

    status_frame = new QFrame(this);
    status_frame->setObjectName(QStringLiteral("status_frame"));
    grid->addWidget(status_frame, 5, 0, 1, 2);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);

    QGridLayout* status_grid = padded_grid(status_frame);
    progress = new QProgressBar(status_frame);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setOrientation(Qt::Horizontal);
    progress->setTextVisible(false);
    progress->setFixedWidth(100);
    progress->setAccessibleName(QStringLiteral("Command in progress"));
    status_grid->addWidget(progress, 1, 1, kWest);
    status = new StatusLabel(status_frame);
    status->setObjectName(QStringLiteral("status"));
    status->setTextFormat(Qt::PlainText);
    status->setAccessibleDescription(QStringLiteral("Status of the workbench: Ready when no command runs"));
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_grid->addWidget(status, 1, 2, kWest);
    status_grid->setColumnStretch(2, 1);

    status_bar_text.set(kReady);

    build_database_tab();
    build_import_tab();
    build_token_tab();
    build_fixation_tab();
    build_export_tab();
}

VelmorGUI::~VelmorGUI() {
    close_when_idle_ = false;
    if (command_running_) {
        stop_requested_ = true;
        wait_for_command();
    }
}

QPushButton* VelmorGUI::add_button(QWidget* tab, const QString& text, const char* name, int row,
                                   void (VelmorGUI::*action)(), int column) {
    auto* button = new QPushButton(text, tab);
    button->setObjectName(QString::fromLatin1(name));
    connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    static_cast<QGridLayout*>(tab->layout())->addWidget(button, row, column, kWest);
    return button;
}

QLabel* VelmorGUI::add_value_row(QWidget* tab, const QString& caption, int row, const char* name,
                                 const QString& description) {
    auto* grid = static_cast<QGridLayout*>(tab->layout());
    grid->addWidget(make_caption(tab, caption), row, 1, kWest);
    QLabel* label = make_value_label(tab, name, description);
    grid->addWidget(label, row, 2, kWest);
    return label;
}

void VelmorGUI::build_database_tab() {
    QGridLayout* grid = padded_grid(database_setup);
    add_button(database_setup, QStringLiteral("Create New Database"), "create_database_button", 1,
               &VelmorGUI::load_db_window);
    add_button(database_setup, QStringLiteral("Browse for Existing Database"), "browse_database_button", 1,
               &VelmorGUI::get_data_file, 2);
    database_label = add_value_row(database_setup, QStringLiteral("Current Database:"), 3, "database_label",
                                   QStringLiteral("Path of the chosen study database"));
    load_database_button = add_button(database_setup, QStringLiteral("Load Database"), "load_database_button", 4,
                                      &VelmorGUI::create_db);
    load_database_button->setEnabled(false);

    // The file list grows with the study; it scrolls rather than stretching the window.
    auto* scroller = new QScrollArea(database_setup);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->viewport()->setAutoFillBackground(false);
    files_label = make_value_label(scroller, "files_label",
                                   QStringLiteral("Session files imported into the loaded study database"));
    files_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    files_label->setText(loaded_files.get());
    scroller->setWidget(files_label);
    files_label->setAutoFillBackground(false);  // the list lies on the tab, not on a panel of its own
    grid->addWidget(scroller, 5, 1, 1, 2);
    loaded_files.observe([this] { files_label->setText(loaded_files.get()); });

    grid->setRowStretch(5, 1);
    grid->setColumnStretch(2, 1);
}

void VelmorGUI::build_import_tab() {
    QGridLayout* grid = padded_grid(tab_setup);
    add_button(tab_setup, QStringLiteral("Browse for Velmor XML"), "browse_xml_button", 1, &VelmorGUI::get_xml_file);
    xml_file_label = add_value_row(tab_setup, QStringLiteral("Velmor XML File:"), 2, "xml_file_label",
                                   QStringLiteral("Path of the chosen session file"));
    import_xml_button = add_button(tab_setup, QStringLiteral("Import XML Data"), "import_xml_button", 3,
                                   &VelmorGUI::import_xml_data_click);
    import_xml_button->setEnabled(false);
    stretch_after(grid, 3, 2);
}

void VelmorGUI::build_token_tab() {
    QGridLayout* grid = padded_grid(tab_token);
    add_button(tab_token, QStringLiteral("Browse for srcML Archive"), "browse_srcml_button", 1,
               &VelmorGUI::get_srcml_file);
    srcml_file_label = add_value_row(tab_token, QStringLiteral("srcML File: "), 2, "srcml_file_label",
                                     QStringLiteral("Path of the chosen srcML archive"));
    identify_token_button = add_button(tab_token, QStringLiteral("Identify Tokens"), "identify_token_button", 3,
                                       &VelmorGUI::source_token_click);
    identify_token_button->setEnabled(false);
    token_analysis_overwrite = new QCheckBox(QStringLiteral("overwrite existing data"), tab_token);
    token_analysis_overwrite->setObjectName(QStringLiteral("token_analysis_overwrite"));
    grid->addWidget(token_analysis_overwrite, 3, 2, 1, 2, kWest);
    stretch_after(grid, 3, 3);
}

VelmorGUI::ParameterField VelmorGUI::make_parameter_field(const QString& label_text, const char* label_name,
                                                          const char* field_name, std::int64_t value, int row) {
    auto* grid = static_cast<QGridLayout*>(tab_fixation->layout());
    ParameterField p;
    p.label = make_caption(tab_fixation, label_text);
    p.label->setObjectName(QString::fromLatin1(label_name));
    p.field = new QLineEdit(QString::number(value), tab_fixation);
    p.field->setObjectName(QString::fromLatin1(field_name));
    set_width_in_chars(p.field, 10);
    p.field->setAccessibleName(QString(label_text).remove(QLatin1Char(':')).trimmed());
    p.label->setBuddy(p.field);
    grid->addWidget(p.label, row, 1, kWest);
    grid->addWidget(p.field, row, 2, kWest);
    p.label->hide();
    p.field->hide();
    return p;
}

void VelmorGUI::build_fixation_tab() {
    QGridLayout* grid = padded_grid(tab_fixation);
    auto* caption = make_caption(tab_fixation, QStringLiteral("Fixation Algorithm: "));
    grid->addWidget(caption, 1, 1, kWest);
    fixation_algorithm_menu = new QComboBox(tab_fixation);
    fixation_algorithm_menu->setObjectName(QStringLiteral("fixation_algorithm_menu"));
    for (const std::string_view name : FIXATION_FILTER_OPTIONS)
        fixation_algorithm_menu->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    fixation_algorithm_menu->setAccessibleName(QStringLiteral("Fixation Algorithm"));
    caption->setBuddy(fixation_algorithm_menu);
    grid->addWidget(fixation_algorithm_menu, 1, 2, Qt::AlignVCenter);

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

    fixation_algorithm.observe([this] { fixation_algorithm_changed(); });
    // Choosing a name writes it even when it is the one already selected.
    connect(fixation_algorithm_menu, &QComboBox::activated, this,
            [this](int index) { fixation_algorithm.set(fixation_algorithm_menu->itemText(index)); });
    fixation_algorithm.set(fixation_algorithm_menu->itemText(0));

    generate_fixation_button = add_button(tab_fixation, QStringLiteral("Generate Fixation Data"),
                                          "generate_fixation_button", 6, &VelmorGUI::generate_fixation_data_click);
    grid->setAlignment(generate_fixation_button, Qt::AlignBottom | Qt::AlignHCenter);
    stretch_after(grid, 6, 2);
}

void VelmorGUI::build_export_tab() {
    QGridLayout* grid = padded_grid(tab_export);
    add_button(tab_export, QStringLiteral("Browse for srcML Archive"), "export_browse_srcml_button", 1,
               &VelmorGUI::fixation_highlight_browse);
    export_token_srcml_label = add_value_row(tab_export, QStringLiteral("Token Highlighting srcML:"), 2,
                                             "export_token_srcml_label",
                                             QStringLiteral("Path of the srcML archive chosen for the export"));
    add_button(tab_export, QStringLiteral("Browse for Output Directory"), "export_browse_output_button", 3,
               &VelmorGUI::fixation_highlight_output_dir);
    token_highlighting_export_directory_label =
        add_value_row(tab_export, QStringLiteral("Fixation Output Directory:"), 4,
                      "token_highlighting_export_directory_label",
                      QStringLiteral("Path of the directory the export writes into"));
    export_token_button = add_button(tab_export, QStringLiteral("Export Fixation Highlighting"), "export_token_button", 5,
                                     &VelmorGUI::run_fixation_highlight_click);
    export_token_button->setEnabled(false);
    stretch_after(grid, 5, 2);
}

// ---------------------------------------------------------------------------------------
// Frame, busy state and the Database tab

void VelmorGUI::update_status_bar() {
    const QString& text = status_bar_text.get();
    status->setText(text);
    status->repaint();
    const bool idle = text == kReady;
    if (idle) {
        progress->setRange(0, 1);
        progress->hide();
    } else {
        progress->setRange(0, 0);
        progress->show();
    }
    set_input_enabled(idle);
}

// The busy window takes no input: the tabs are disabled, and so is any Create Database
// dialog, which could otherwise change the chosen database under a running command. The
// frame itself stays enabled so that its close request and the command's message boxes work.
void VelmorGUI::set_input_enabled(bool enabled) {
    if (!enabled && notebook->isEnabled()) {
        QWidget* focus = QApplication::focusWidget();
        focus_before_busy_ = focus != nullptr && notebook->isAncestorOf(focus) ? focus : nullptr;
    }
    notebook->setEnabled(enabled);
    for (DatabaseWindow* dialog : findChildren<DatabaseWindow*>(Qt::FindDirectChildrenOnly)) dialog->setEnabled(enabled);
    if (enabled && focus_before_busy_ && focus_before_busy_->isVisible() && focus_before_busy_->isEnabled()) {
        focus_before_busy_->setFocus();
        focus_before_busy_ = nullptr;
    }
}

void VelmorGUI::get_data_file() {
    choose_file(QStringLiteral("Browse for Existing Database"), kSqliteFilters, database_file_path, database_file_name,
                database_label, load_database_button);
}

void VelmorGUI::choose_file(const QString& caption, const QString& filters, QString& folder, QString& name,
                            QLabel* label, QPushButton* button) {
    const QString path = dialogs().open_file(this, caption, filters);
    if (path.isEmpty()) return;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    folder = path.left(slash + 1);
    name = path.mid(slash + 1);
    label->setText(path);
    label->repaint();
    button->setEnabled(true);
}

void VelmorGUI::update_label(const QString& db_path, const QString& db_filename) {
    database_file_path = db_path;
    database_file_name = db_filename;
    database_label->setText(joined(db_path, db_filename));
    database_label->repaint();
    load_database_button->setEnabled(true);
}

void VelmorGUI::create_db() {
    status_bar_text.set(QStringLiteral("Loading Database: ") + joined(database_file_path, database_file_name));
    try {
        update_files_label();  // creates the file and any missing table, then lists the files
        status_bar_text.set(kReady);
    } catch (const std::exception& e) {
        status_bar_text.set(kReady);
        dialogs().error_box(this, QStringLiteral("Load Database"),
                            QStringLiteral("Load Database failed:\n\n%1").arg(to_qt(e.what())));
    }
}

void VelmorGUI::update_files_label() {
    show_loaded_files(commands::loadDatabase(to_std(database_file_path), to_std(database_file_name)));
}

// Writes the file list: each file's name after its last "/", one per line after a tab.
void VelmorGUI::show_loaded_files(const std::vector<std::string>& files) {
    QString text = QStringLiteral("Database Files:\n\t");
    for (const std::string& file : files) text += to_qt(platform::splitAtLastSlash(file).second) + QStringLiteral("\n\t");
    on_window_thread([&] { loaded_files.set(text); });
}

void VelmorGUI::load_db_window() {
    auto* dialog = new DatabaseWindow(this);
    dialog->show();
}

bool VelmorGUI::shutdown() {
    if (!command_running_) return true;
    if (stop_requested_) return false;  // stopping already: the window closes when the command has ended
    const QString question =
        QStringLiteral("A command is still running:\n%1\n\nStop it and close Velmor Toolkit? The command stops at its "
                       "next step; what it has not committed is rolled back, so the study database keeps its last "
                       "committed state.")
            .arg(status_bar_text.get());
    if (!dialogs().ask(this, QStringLiteral("Close Velmor Toolkit"), question)) return false;
    if (!command_running_) return true;  // it ended while the question was open
    stop_requested_ = true;
    close_when_idle_ = true;
    status_bar_text.set(QStringLiteral("Stopping: waiting for the current step of the command to end"));
    return false;
}

void VelmorGUI::closeEvent(QCloseEvent* event) {
    if (shutdown())
        event->accept();
    else
        event->ignore();
}

// ---------------------------------------------------------------------------------------
// Background operations

void VelmorGUI::on_window_thread(const std::function<void()>& call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    // The window thread never waits for a worker while the worker may wait here: it joins
    // a worker only once the worker has told it, by a queued call, that it is done.
    QMetaObject::invokeMethod(this, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

Progress VelmorGUI::worker_progress() {
    Progress sink;
    sink.status = [this](const std::string& text) {
        if (stop_requested_) throw CommandStopped{};
        const QString shown = to_qt(text);
        on_window_thread([&] { status_bar_text.set(shown); });
    };
    sink.progress = [this](std::uint64_t, std::uint64_t) {
        if (stop_requested_) throw CommandStopped{};
    };
    sink.warning = [this](const std::string& text) { notes_.push_back(text); };
    return sink;
}

std::optional<VelmorGUI::ChosenDatabase> VelmorGUI::database_for_command(const QString& title) {
    if (database_file_name.isEmpty()) {
        dialogs().error_box(this, title,
                            QStringLiteral("No study database is chosen. On the Database tab, create one with "
                                           "\"Create New Database\" or choose one with \"Browse for Existing "
                                           "Database\", then press \"Load Database\"."));
        return std::nullopt;
    }
    ChosenDatabase db{to_std(database_file_path), to_std(database_file_name)};
    std::error_code ec;
    if (!std::filesystem::exists(platform::joinPath(db.folder, db.name), ec)) {
        dialogs().error_box(this, title,
                            QStringLiteral("The study database %1 does not exist yet. Press \"Load Database\" on "
                                           "the Database tab to create it.")
                                .arg(joined(database_file_path, database_file_name)));
        return std::nullopt;
    }
    return db;
}

void VelmorGUI::start_command(const QString& title, const QString& kept, std::function<void()> work) {
    if (command_running_) return;  // the busy window lets no second command start
    command_running_ = true;
    stop_requested_ = false;
    notes_.clear();
    // Busy from the press on, before the command's own first message.
    status_bar_text.set(QStringLiteral("Starting ") + title);
    worker_ = std::thread([this, title, kept, work = std::move(work)] { run_command(title, kept, work); });
}

void VelmorGUI::run_command(const QString& title, const QString& kept, const std::function<void()>& work) {
    std::optional<QString> failure;
    try {
        work();
    } catch (const CommandStopped&) {
    } catch (const std::exception& e) {
        failure = to_qt(e.what());
    } catch (...) {
        failure = QStringLiteral("an unexpected error");
    }
    on_window_thread([&] {
        status_bar_text.set(kReady);
        if (stop_requested_) return;
        if (failure) {
            dialogs().error_box(this, title, QStringLiteral("%1 failed:\n\n%2\n\n%3").arg(title, *failure, kept));
        } else if (!notes_.empty()) {
            QString text;
            for (const std::string& note : notes_) text += to_qt(note) + QLatin1Char('\n');
            dialogs().note_box(this, title, text.trimmed());
        }
    });
    QMetaObject::invokeMethod(this, [this] { finish_command(); }, Qt::QueuedConnection);
}

void VelmorGUI::finish_command() {
    if (worker_.joinable()) worker_.join();
    command_running_ = false;
    if (close_when_idle_) close();
}

void VelmorGUI::wait_for_command() {
    while (command_running_) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// ---------------------------------------------------------------------------------------
// Import XML tab

void VelmorGUI::get_xml_file() {
    choose_file(QStringLiteral("Browse for Velmor XML"), kXmlFilters, xml_file_path, xml_file_name, xml_file_label,
                import_xml_button);
}

void VelmorGUI::import_xml_data_click() {
    const QString title = QStringLiteral("Import XML Data");
    const auto db = database_for_command(title);
    if (!db) return;
    start_command(title, QStringLiteral("Nothing of the file was written: the study database is as it was before."),
                  [this, db = *db, path = to_std(xml_file_path), name = to_std(xml_file_name)] {
                      import_xml_data(db, path, name);
                  });
}

void VelmorGUI::import_xml_data(const ChosenDatabase& db, const std::string& xml_path, const std::string& xml_name) {
    const auto refusal = commands::importXmlData(db.folder, db.name, xml_path, xml_name, worker_progress());
    if (refusal) {
        on_window_thread([&] { dialogs().error_box(this, QStringLiteral("XML Import Error"), to_qt(*refusal)); });
    }
    show_loaded_files(commands::loadDatabase(db.folder, db.name));
}

// ---------------------------------------------------------------------------------------
// Token Analysis tab

void VelmorGUI::get_srcml_file() {
    choose_file(QStringLiteral("Browse for srcML Archive"), kSrcmlFilters, srcml_file_path, srcml_file_name,
                srcml_file_label, identify_token_button);
}

void VelmorGUI::source_token_click() {
    const QString title = QStringLiteral("Identify Tokens");
    const auto db = database_for_command(title);
    if (!db) return;
    start_command(title,
                  QStringLiteral("The source files mapped before the failure keep their results; the step that "
                                 "failed was rolled back."),
                  [this, db = *db, archive = platform::joinPath(to_std(srcml_file_path), to_std(srcml_file_name)),
                   overwrite = token_analysis_overwrite->isChecked()] {
                      identify_source_tokens(db, archive, overwrite);
                  });
}

void VelmorGUI::identify_source_tokens(const ChosenDatabase& db, const std::string& archive, bool overwrite) {
    const auto result = commands::identifyTokens(db.folder, db.name, archive, overwrite, worker_progress());
    if (result.files_not_found > 0) {
        notes_.push_back(platform::intToText(static_cast<std::int64_t>(result.files_not_found)) + " of the " +
                         platform::intToText(static_cast<std::int64_t>(result.files_mapped + result.files_not_found)) +
                         " viewed source files have no unit in " + archive +
                         "; their gazes were passed over and keep no token.");
    }
}

// ---------------------------------------------------------------------------------------
// Fixation tab

void VelmorGUI::set_fields_shown(std::initializer_list<const ParameterField*> fields, bool shown) {
    for (const ParameterField* p : fields) {
        p->label->setVisible(shown);
        p->field->setVisible(shown);
    }
}

void VelmorGUI::hide_basic_fixation_controls() {
    set_fields_shown({&fixation_basic_window_size, &fixation_basic_radius, &fixation_basic_peak}, false);
}

void VelmorGUI::hide_idt_fixation_controls() {
    set_fields_shown({&fixation_idt_duration_window, &fixation_idt_dispersion}, false);
}

void VelmorGUI::hide_ivt_fixation_controls() { set_fields_shown({&fixation_ivt_velocity, &fixation_ivt_duration}, false); }

void VelmorGUI::show_basic_fixation_controls() {
    hide_idt_fixation_controls();
    hide_ivt_fixation_controls();
    set_fields_shown({&fixation_basic_window_size, &fixation_basic_radius, &fixation_basic_peak}, true);
}

void VelmorGUI::show_idt_fixation_controls() {
    hide_basic_fixation_controls();
    hide_ivt_fixation_controls();
    set_fields_shown({&fixation_idt_duration_window, &fixation_idt_dispersion}, true);
}

void VelmorGUI::show_ivt_fixation_controls() {
    hide_idt_fixation_controls();
    hide_basic_fixation_controls();
    set_fields_shown({&fixation_ivt_velocity, &fixation_ivt_duration}, true);
}

void VelmorGUI::fixation_algorithm_changed() {
    const QString& name = fixation_algorithm.get();
    const int index = fixation_algorithm_menu->findText(name);
    if (index >= 0) fixation_algorithm_menu->setCurrentIndex(index);
    if (name == QLatin1String("BASIC"))
        show_basic_fixation_controls();
    else if (name == QLatin1String("IDT"))
        show_idt_fixation_controls();
    else
        show_ivt_fixation_controls();
}

void VelmorGUI::generate_fixation_data_click() {
    const QString title = QStringLiteral("Generate Fixation Data");
    commands::FixationSettings settings;
    settings.algorithm = to_std(fixation_algorithm.get());

    // Only the selected filter's fields are read; the others keep their text for later.
    struct Read {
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
    auto field_name = [&reads](commands::FixationParameter parameter) {
        for (const Read& r : reads)
            if (r.parameter == parameter) return to_std(r.field->field->accessibleName());
        return commands::fixationParameterLabel(parameter);
    };
    for (const Read& r : reads) {
        QString problem;
        const auto value = read_integer_field(r.field->field->text(), problem);
        if (!value) {
            dialogs().error_box(this, title,
                                QStringLiteral("The field %1 %2. Enter a whole number; a fractional part is cut off.")
                                    .arg(r.field->field->accessibleName(), problem));
            r.field->field->setFocus();
            return;
        }
        *r.value = *value;
    }
    if (const auto problem = commands::checkFixationSettings(settings, field_name)) {
        dialogs().error_box(this, title, QStringLiteral("The %1 filter cannot run: %2.").arg(fixation_algorithm.get(), to_qt(*problem)));
        return;
    }

    const auto db = database_for_command(title);
    if (!db) return;
    start_command(title,
                  QStringLiteral("The fixation runs of the sessions finished before the failure stay in the study "
                                 "database; the run that failed was rolled back."),
                  [this, db = *db, settings] { generate_fixation_data(db, settings); });
}

void VelmorGUI::generate_fixation_data(const ChosenDatabase& db, const commands::FixationSettings& settings) {
    commands::generateFixationData(db.folder, db.name, settings, worker_progress());
}

// ---------------------------------------------------------------------------------------
// Export tab

void VelmorGUI::fixation_highlight_browse() {
    const QString path = dialogs().open_file(this, QStringLiteral("Browse for srcML Archive"), kSrcmlFilters);
    if (path.isEmpty()) return;
    srcml_token_export_archive = path;
    export_token_srcml_label->setText(path);
    export_token_srcml_label->repaint();
    if (!token_highlighting_export_directory.isEmpty()) export_token_button->setEnabled(true);
}

void VelmorGUI::fixation_highlight_output_dir() {
    const QString path = dialogs().choose_folder(this, QStringLiteral("Browse for Output Directory"));
    if (path.isEmpty()) return;
    token_highlighting_export_directory = path;
    token_highlighting_export_directory_label->setText(path);
    token_highlighting_export_directory_label->repaint();
    if (!srcml_token_export_archive.isEmpty()) export_token_button->setEnabled(true);
}

void VelmorGUI::run_fixation_highlight_click() {
    const QString title = QStringLiteral("Export Fixation Highlighting");
    const auto db = database_for_command(title);
    if (!db) return;
    start_command(title,
                  QStringLiteral("The study database was only read. Pages written before the failure stay in the "
                                 "output directory."),
                  [this, db = *db, archive = to_std(srcml_token_export_archive),
                   output = to_std(token_highlighting_export_directory)] { run_fixation_highlight(db, archive, output); });
}

void VelmorGUI::run_fixation_highlight(const ChosenDatabase& db, const std::string& archive,
                                       const std::string& output_dir) {
    // The page script lies in the folder "stylesheet" beside the program.
    const std::string page_script =
        to_std(QCoreApplication::applicationDirPath()) + "/stylesheet/run_prettify.js";
    commands::exportFixationHighlighting(db.folder, db.name, archive, output_dir, page_script, worker_progress());
}

}  // namespace velmor::gui
