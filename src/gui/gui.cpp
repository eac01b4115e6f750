#include "gui.h"

#include "database_window.h"
#include "dialogs.h"
#include "platform.h"
#include "tabs/database_tab.h"
#include "tabs/export_tab.h"
#include "tabs/fixation_tab.h"
#include "tabs/import_tab.h"
#include "tabs/measures_tab.h"
#include "tabs/token_tab.h"
#include "widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>
#include <filesystem>

namespace velmor::gui {

namespace {

const QString kReady = QStringLiteral("Ready");

// The status bar opens with room for this many letters "n" beside the progress bar: some
// 70 characters of an import's status with a path a few folders deep.
constexpr int kStatusRoomLetters = 60;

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

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction

template <typename T>
T* VelmorGUI::add_tab() {
    auto* tab = new T(*this, notebook);
    notebook->addTab(tab, tab->title());
    return tab;
}

VelmorGUI::VelmorGUI() {
    setWindowTitle(QStringLiteral("Velmor Toolkit"));
    const QIcon icon = program_icon();
    if (!icon.isNull()) setWindowIcon(icon);

    status_bar_text.observe([this] { update_status_bar(); });
    runner_.on_finished = [this] {
        if (close_when_idle_) close();
    };

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(kPad, kPad, kPad, 0);
    grid->setSpacing(0);

    notebook = new QTabWidget(this);
    notebook->setObjectName(QStringLiteral("notebook"));
    grid->addWidget(notebook, 0, 0);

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

    // The tab set, in its order: each tab builds its own widgets.
    database_setup = add_tab<DatabaseTab>();
    tab_setup = add_tab<ImportTab>();
    tab_token = add_tab<TokenTab>();
    tab_fixation = add_tab<FixationTab>();
    tab_export = add_tab<ExportTab>();
    add_tab<MeasuresTab>();

    resize(opening_size());
}

QSize VelmorGUI::opening_size() const {
    const QMargins margins = layout()->contentsMargins();
    const int frame = margins.left() + margins.right();
    // The tab bar's own size hint holds every tab side by side, while the tab set asks only
    // for a part of it, as it would scroll the rest. Some styles inset the bar by the frame.
    const int tabs = notebook->tabBar()->sizeHint().width() +
                     2 * notebook->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, notebook);
    const QMargins status_margins = status_frame->layout()->contentsMargins();
    const int status_room = status_margins.left() + status_margins.right() + progress->width() + 2 * kPad +
                            kStatusRoomLetters * status->fontMetrics().horizontalAdvance(QLatin1Char('n'));
    QSize size = sizeHint().expandedTo(QSize(frame + std::max(tabs, status_room), 0));
    // A table asks for less than its columns need, as it would scroll them: widen the window by
    // what the widest table lacks, so that every column of every table shows at the start.
    int lacking = 0;
    for (const QTableWidget* table : findChildren<QTableWidget*>())
        lacking = std::max(lacking, width_showing_every_column(table) - table->sizeHint().width());
    size.rwidth() += lacking;
    if (const QScreen* shown_on = screen()) size = size.boundedTo(shown_on->availableSize());
    return size;
}

VelmorGUI::~VelmorGUI() {
    close_when_idle_ = false;
    if (runner_.running()) {
        runner_.stop();
        runner_.wait();
    }
}

// ---------------------------------------------------------------------------------------
// Busy state and closing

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

bool VelmorGUI::shutdown() {
    if (!runner_.running()) return true;
    if (runner_.stopping()) return false;  // stopping already: the window closes when the command has ended
    const QString question =
        QStringLiteral("A command is still running:\n%1\n\nStop it and close Velmor Toolkit? The command stops at its "
                       "next step; what it has not committed is rolled back, so the study database keeps its last "
                       "committed state.")
            .arg(status_bar_text.get());
    if (!dialogs().ask(this, QStringLiteral("Close Velmor Toolkit"), question)) return false;
    if (!runner_.running()) return true;  // it ended while the question was open
    runner_.stop();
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
// What the tabs share

std::optional<ChosenDatabase> VelmorGUI::database_for_command(const QString& title) {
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

void VelmorGUI::show_loaded_files(const std::vector<std::string>& files) {
    QString text = QStringLiteral("Database Files:\n\t");
    for (const std::string& file : files) text += to_qt(platform::splitAtLastSlash(file).second) + QStringLiteral("\n\t");
    runner_.on_window_thread([&] { loaded_files.set(text); });
}

std::string VelmorGUI::srcml_archive() const { return tab_token->chosen_archive(); }

void VelmorGUI::show_session_quality(const std::vector<quality::SessionQuality>& rows) {
    runner_.on_window_thread([&] { database_setup->show_session_quality(rows); });
}

// ---------------------------------------------------------------------------------------
// The tabs' operations

void VelmorGUI::get_data_file() { database_setup->get_data_file(); }
void VelmorGUI::update_label(const QString& db_path, const QString& db_filename) {
    database_setup->update_label(db_path, db_filename);
}
void VelmorGUI::create_db() { database_setup->create_db(); }
void VelmorGUI::update_files_label() { database_setup->update_files_label(); }
void VelmorGUI::load_db_window() { database_setup->load_db_window(); }

void VelmorGUI::get_xml_file() { tab_setup->get_xml_file(); }
void VelmorGUI::import_xml_data_click() { tab_setup->import_xml_data_click(); }

void VelmorGUI::get_srcml_file() { tab_token->get_srcml_file(); }
void VelmorGUI::source_token_click() { tab_token->source_token_click(); }

void VelmorGUI::hide_basic_fixation_controls() { tab_fixation->hide_basic_fixation_controls(); }
void VelmorGUI::hide_idt_fixation_controls() { tab_fixation->hide_idt_fixation_controls(); }
void VelmorGUI::hide_ivt_fixation_controls() { tab_fixation->hide_ivt_fixation_controls(); }
void VelmorGUI::show_basic_fixation_controls() { tab_fixation->show_basic_fixation_controls(); }
void VelmorGUI::show_idt_fixation_controls() { tab_fixation->show_idt_fixation_controls(); }
void VelmorGUI::show_ivt_fixation_controls() { tab_fixation->show_ivt_fixation_controls(); }
void VelmorGUI::fixation_algorithm_changed() { tab_fixation->fixation_algorithm_changed(); }
void VelmorGUI::generate_fixation_data_click() { tab_fixation->generate_fixation_data_click(); }

void VelmorGUI::fixation_highlight_browse() { tab_export->fixation_highlight_browse(); }
void VelmorGUI::fixation_highlight_output_dir() { tab_export->fixation_highlight_output_dir(); }
void VelmorGUI::run_fixation_highlight_click() { tab_export->run_fixation_highlight_click(); }

}  // namespace velmor::gui
