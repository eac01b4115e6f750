// VelmorGUI driven headless: the choosers and message boxes are answered by the test, the
// commands run for real on their worker threads against study databases in a scratch folder.
#include "cli/cli_support.h"
#include "core/compare_study.h"
#include "core/drift_study.h"
#include "commands/commands.h"
#include "database_window.h"
#include "dialogs.h"
#include "gui.h"
#include "tabs/database_tab.h"
#include "tabs/export_tab.h"
#include "tabs/fixation_tab.h"
#include "tabs/import_tab.h"
#include "tabs/measures_tab.h"
#include "tabs/token_tab.h"
#include "widgets.h"
#include "db/sqlite.h"
#include "measures/quality.h"
#include "measures/reading_measures.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QScreen>
#include <QTest>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>

namespace velmor::gui {

namespace {

// Ends with a slash, so file names are simply appended; importThroughTheButtonRefusesTheSecondTime
// also compares it with the folder part the import tab keeps, slash included.
const QString kStudy = QStringLiteral(VELMOR_TEST_DATA "/sample_study/");

// One message shown by the window. Error and note boxes are recorded alike, so the title and the
// text have to tell them apart.
struct Box {
    QString title;
    QString text;
    bool window_busy;  // the status text was not "Ready" while the box showed
};

// Sorted by name so that the result can be compared with a literal list. It reads sqlite_master
// unfiltered, so a table that SQLite adds for itself, such as the one for AUTOINCREMENT, would
// appear in it as well.
std::vector<std::string> tableNames(const std::string& db) {
    sqlite::Connection conn(db);
    sqlite::Statement st(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::vector<std::string> names;
    for (const auto& row : st.all()) names.push_back(std::get<std::string>(row.at(0)));
    return names;
}

// Each query uses a connection of its own, so a test sees what has been committed to the file and
// not the unfinished work of another connection.
std::vector<sqlite::Row> rows(const std::string& db, const std::string& sql) {
    sqlite::Connection conn(db);
    sqlite::Statement st(conn, sql);
    return st.all();
}

// The table name is pasted into the SQL and must be a plain identifier written in the test. COUNT
// gives one row even for an empty table, so both at(0) calls find something.
std::int64_t count(const std::string& db, const std::string& table) {
    return std::get<std::int64_t>(rows(db, "SELECT COUNT(*) FROM " + table).at(0).at(0));
}

// Ordered by run id, which the tests read as the order in which the runs were written. A NULL
// filter becomes the text "NULL", because std::get would throw on it.
std::vector<std::string> filtersOf(const std::string& db) {
    std::vector<std::string> filters;
    for (const auto& row : rows(db, "SELECT filter FROM fixation_run ORDER BY fixation_run_id"))
        filters.push_back(sqlite::isNull(row.at(0)) ? "NULL" : std::get<std::string>(row.at(0)));
    return filters;
}

// What lies in a folder, by name.
QStringList entries(const test::TempDir& dir) {
    // A directory iterator promises no order, so the names are sorted before they are compared.
    // Subfolders appear by name without their contents. Tests use this list to show that a command
    // left no backup copy or half-written file beside the database.
    QStringList names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names << QString::fromStdString(e.path().filename().string());
    names.sort();
    return names;
}

// The whole study database in a form that two runs of the same commands share: run ids,
// dates and fixation ids come from the clock and from random numbers, so runs are named
// by their rank and fixations by their run's rank and their order number.
std::map<std::string, std::vector<sqlite::Row>> comparable(const std::string& db) {
    // Turns run ids into ranks: two runs with the ids 1700 and 1800 become 1 and 2, and so do the
    // runs of another database with quite different ids, as long as they were made in the same
    // order.
    const char* ranks = "(SELECT fixation_run_id, ROW_NUMBER() OVER (ORDER BY fixation_run_id) AS rk FROM fixation_run)";
    std::map<std::string, std::vector<sqlite::Row>> out;
    // These tables are compared whole and in insertion order, so two databases agree when the same
    // files were imported in the same sequence.
    for (const char* table : {"participant", "session", "calibration", "calibration_point", "calibration_sample",
                              "gaze", "ide_context", "web_context", "files"})
        out[table] = rows(db, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    // The id and the date of a run differ between any two executions, so just the session and the
    // filter text are kept; their order still shows the order of the runs.
    out["fixation_run"] = rows(db, "SELECT session_id, filter FROM fixation_run ORDER BY fixation_run_id");
    auto fixations = rows(db, std::string("SELECT r.rk, f.* FROM fixation f JOIN ") + ranks +
                                  " r ON r.fixation_run_id = f.fixation_run_id ORDER BY r.rk, f.fixation_order_number");
    // The joined row is rank, fixation_id, fixation_run_id and then the rest, so removing
    // positions 1 and 2 drops the two ids that differ. This depends on the ids being the first two
    // columns of the fixation table.
    for (auto& row : fixations) row.erase(row.begin() + 1, row.begin() + 3);  // fixation_id, fixation_run_id
    out["fixation"] = fixations;
    // A link is named by run rank, fixation number and the gaze's event time, as fixation_id is
    // not comparable between databases. Sorting by all three makes the result independent of the
    // order in which the links were written.
    out["fixation_gaze"] = rows(db, std::string("SELECT r.rk, f.fixation_order_number, g.event_time FROM fixation_gaze g "
                                                "JOIN fixation f ON f.fixation_id = g.fixation_id JOIN ") +
                                        ranks + " r ON r.fixation_run_id = f.fixation_run_id ORDER BY 1, 2, 3");
    return out;
}

}  // namespace

// Each test starts from a new window and a new scratch folder made in init(). A test fills the
// answer queues first, then acts on the window, then reads boxes, statuses, widgets and the
// database file. The order matters: a chooser that finds its queue empty counts as cancelled.
class VelmorGUITest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startState();
    void opensShowingEveryTabAndALongStatus();
    void busyStateFollowsStatusText_data();
    void busyStateFollowsStatusText();
    void browseAndLoadCreatesTheTwelveTables();
    void loadListsImportedFilesInImportOrder();
    void loadFailureReportsAndReturnsToReady();
    void importThroughTheButtonRefusesTheSecondTime();
    void failingImportReturnsToReadyWithItsErrorBox();
    void convertRecordingConvertsAndImports();
    void commandsNeedAnExistingDatabase();
    void unusableParameterStopsBeforeAnythingIsWritten_data();
    void unusableParameterStopsBeforeAnythingIsWritten();
    void fixationGroupsSwitchAndKeepTheirValues();
    void generateFixationDataWithEachFilter();
    void maxGapFieldSetsTheCutOrLeftBlankNone();
    void fixationLineIsReadThroughTheAccessibilityInterface_data();
    void fixationLineIsReadThroughTheAccessibilityInterface();
    void correctionGroupCorrectsAsTheCommandLine();
    void numbersReadAlikeByTheWindowAndTheCommandLine();
    void noSecondCommandStartsInTheGap();
    void dialogOpenedBeforeACommandIsBlockedWhileItRuns();
    void closingWhileBusyAsks_data();
    void closingWhileBusyAsks();
    void tokenTabChoosesArchive();
    void exportButtonEnablesInEitherOrder_data();
    void exportButtonEnablesInEitherOrder();
    void tokensAndExportThroughTheWindow();
    void sameDatabaseAsTheCommandLine();
    void sessionQualityFillsAfterLoadAndImport();
    void sessionQualitySortsNumericallyAndSaysWhyAValueIsFlagged();
    void readingMeasuresThroughTheWindow();
    void compareRunsThroughTheWindow();
    void everyControlHasAnAccessibleName();
    void tabOrderFollowsTheLayout();
    void iconIsOursAndOptional();

private:
    template <typename T>
    T* child(const char* name) {
        // Returns null for an unknown name and for a widget of another type, and both end the
        // whole test program with the name printed. That beats a crash at the point of use, where
        // the name would be lost.
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) qFatal("no widget %s", name);
        return widget;
    }
    QAbstractButton* button(const char* name) { return child<QAbstractButton>(name); }
    QString statusText() const { return window->status_bar_text.get(); }
    // The same rule the window follows: any text other than exactly "Ready" means busy, see
    // busyStateFollowsStatusText.
    bool busy() const { return window->status_bar_text.get() != QLatin1String("Ready"); }
    // Presses a button and lets the command it starts run to its end.
    void press(const char* name) {
        // A disabled button is recorded as a failure and ends this helper, but the calling test
        // runs on, since QVERIFY2 returns from the function it stands in.
        QAbstractButton* b = button(name);
        QVERIFY2(b->isEnabled(), name);
        b->click();
        // Tests also press buttons whose command is refused before it starts, so this wait has to
        // end at once when nothing is running.
        window->wait_for_command();
    }
    // Names a database without opening or creating it, as the choosers do. The file may therefore
    // be absent, which commandsNeedAnExistingDatabase makes use of.
    void chooseDatabase(const std::string& name) { window->update_label(QString::fromStdString(dir->folder()), QString::fromStdString(name)); }
    // A study database holding the sample session.
    std::string sampleStudy() {
        // Built by calling the commands directly, not through the window, so the file list and the
        // quality table stay as they were until a test presses "Load Database". A file that does
        // not import ends the program, because nothing that follows would mean anything. Returns
        // the path of the database; the window already has it chosen.
        const std::string db = dir->file("study.db3");
        commands::loadDatabase(dir->folder(), "study.db3");
        for (const auto& r : commands::importXmlFiles(dir->folder(), "study.db3",
                                                      {(kStudy + "s1_core.xml").toStdString(),
                                                       (kStudy + "s1_plugin.xml").toStdString()},
                                                      Progress{}))
            if (r.status != commands::FileImportResult::Status::Imported) qFatal("%s", r.message.c_str());
        chooseDatabase("study.db3");
        return db;
    }
    // setCurrentIndex does not emit activated, which Qt sends for a choice made by the user. It is
    // emitted by hand so that the tab reacts as it would to a click, also when the name is the one
    // already selected.
    void chooseFilter(const QString& name) {
        auto* menu = child<QComboBox>("fixation_algorithm_menu");
        const int index = menu->findText(name);
        menu->setCurrentIndex(index);
        emit menu->activated(index);
    }
    // Asks whether the widget would show if its tab did, so the answer holds while another tab is
    // in front.
    bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(window->tab_fixation); }

    std::unique_ptr<test::TempDir> dir;
    std::unique_ptr<VelmorGUI> window;
    std::deque<QString> files;    // answers of the file choosers, in turn; empty means cancelled
    std::deque<QString> folders;  // answers of the folder choosers
    std::vector<Box> boxes;
    std::vector<QString> questions;
    std::vector<QString> statuses;  // every status text written, in turn
    bool answer = true;

    // The cells of a table, a row each, as they show.
    static std::vector<std::vector<QString>> shownCells(const QTableWidget* table) {
        // Reads the rows in the order they currently show, so a sorted table gives its sorted
        // order. Each cell needs an item; a cell without one would be a null pointer here.
        std::vector<std::vector<QString>> cells;
        for (int r = 0; r < table->rowCount(); ++r) {
            auto& line = cells.emplace_back();
            for (int c = 0; c < table->columnCount(); ++c) line.push_back(table->item(r, c)->text());
        }
        return cells;
    }
    // The quality table holds the rows `velmor-cli quality` prints for the chosen database.
    void checkQualityTableMatchesTheDatabase() {
        // Computes the rows anew from the file and formats them with the same cellText, so both
        // stale values and differently written numbers are found. The rows are compared in place,
        // so the table must not have been sorted before.
        const auto expected = commands::sessionQuality(window->database_file_path.toStdString(),
                                                       window->database_file_name.toStdString(), Progress{});
        std::vector<std::vector<QString>> cells;
        for (const auto& row : expected) {
            auto& line = cells.emplace_back();
            for (const quality::Column column : quality::kColumns)
                line.push_back(QString::fromStdString(quality::cellText(row, column)));
        }
        QCOMPARE(shownCells(child<QTableWidget>("session_quality_table")), cells);
    }
};

void VelmorGUITest::init() {
    // Everything a former test left in the recorders and queues is dropped, and the dialogs are
    // replaced before the window exists: a real dialog in a headless run would wait for an answer
    // that nobody gives.
    dir = std::make_unique<test::TempDir>();
    files.clear();
    folders.clear();
    boxes.clear();
    questions.clear();
    statuses.clear();
    answer = true;
    Dialogs& d = dialogs();
    // Takes the queue by reference, so each call uses up one answer. The front is copied before
    // pop_front destroys it. An empty queue answers like a cancelled chooser.
    auto next = [](std::deque<QString>& answers) {
        if (answers.empty()) return QString();
        QString a = answers.front();
        answers.pop_front();
        return a;
    };
    d.open_file = [this, next](QWidget*, const QString&, const QString&) { return next(files); };
    d.choose_folder = [this, next](QWidget*, const QString&) { return next(folders); };
    // Notes at the moment of showing whether the window was busy. That tells a box raised in the
    // middle of a command from one that reports its end, which could not be told afterwards, when
    // the status reads "Ready" in both cases.
    d.error_box = [this](QWidget*, const QString& title, const QString& text) { boxes.push_back({title, text, busy()}); };
    d.note_box = d.error_box;
    // Keeps the question and returns the answer the test has set; init() sets it to true, so a
    // test that wants a refusal has to change it before it acts.
    d.ask = [this](QWidget*, const QString&, const QString& text) {
        questions.push_back(text);
        return answer;
    };
    window = std::make_unique<VelmorGUI>();
    // Progress texts are replaced within moments, so they are collected as they are written; after
    // the command has ended, the status line shows "Ready" again.
    window->status_bar_text.observe([this] { statuses.push_back(window->status_bar_text.get()); });
    window->show();
}

void VelmorGUITest::cleanup() {
    // The window goes before the things it uses: first the window, then the replaced dialogs,
    // whose lambdas capture this object, and last the folder that holds its databases. Removing
    // the folder earlier would take the files from under a window that is still alive.
    window.reset();
    dialogs() = systemDialogs();
    dir.reset();
}

void VelmorGUITest::startState() {
    QCOMPARE(window->windowTitle(), QStringLiteral("Velmor Toolkit"));
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    QCOMPARE(child<QLabel>("status")->text(), QStringLiteral("Ready"));
    QVERIFY(child<QProgressBar>("progress")->isHidden());
    QVERIFY(child<QTabWidget>("notebook")->isEnabled());
    QVERIFY(!button("load_database_button")->isEnabled());
    // The list puts a line break and a tab after the heading and again after each name, so an
    // empty list already ends in both.
    QCOMPARE(child<QLabel>("files_label")->text(), QStringLiteral("Database Files:\n\t"));
    QCOMPARE(child<QLabel>("database_label")->text(), QString());

    auto* notebook = child<QTabWidget>("notebook");
    QStringList titles;
    for (int i = 0; i < notebook->count(); ++i) titles << notebook->tabText(i);
    QCOMPARE(titles, (QStringList{"Database", "Import XML", "Token Analysis", "Fixation", "Export", "Reading Measures"}));
    QCOMPARE(notebook->currentIndex(), 0);

    QVERIFY(!button("import_xml_button")->isEnabled());
    QVERIFY(!button("identify_token_button")->isEnabled());
    QVERIFY(!child<QCheckBox>("token_analysis_overwrite")->isChecked());
    // Enabled although no database is chosen. The press is answered with a box instead, as
    // commandsNeedAnExistingDatabase shows.
    QVERIFY(button("generate_fixation_button")->isEnabled());
    QVERIFY(!button("export_token_button")->isEnabled());
    QVERIFY(!button("export_heat_button")->isEnabled());
    QVERIFY(!button("write_measures_button")->isEnabled());
    QVERIFY(!button("compare_runs_button")->isEnabled());
    QCOMPARE(child<QTableWidget>("session_quality_table")->rowCount(), 0);
    QCOMPARE(child<QTableWidget>("run_measures_table")->rowCount(), 0);
    // Before a choice the folder parts hold "./". After a choice without a folder they are empty,
    // see tokenTabChoosesArchive, so the two states can be told apart.
    QCOMPARE(window->tab_setup->xml_file_path, QStringLiteral("./"));
    QCOMPARE(window->tab_token->srcml_file_path, QStringLiteral("./"));
}

void VelmorGUITest::opensShowingEveryTabAndALongStatus() {
    // Runs the event loop for a moment, because the geometry read below is settled while events
    // for showing and layout are handled.
    QTest::qWait(50);
    auto* notebook = child<QTabWidget>("notebook");
    QTabBar* bar = notebook->tabBar();
    // Every tab whole, with no scroll buttons: the tab set needs no scrolling.
    auto everyTabShows = [&] {
        // Two checks are needed: a tab's rectangle is in the coordinates of the bar, and the bar's
        // geometry is in those of the notebook. A tab could lie inside a bar that itself sticks
        // out.
        for (int i = 0; i < bar->count(); ++i)
            if (!bar->rect().contains(bar->tabRect(i)) || !notebook->rect().contains(bar->geometry())) return false;
        // The scroll arrows are child buttons of the tab bar. One that shows means the tabs did
        // not fit.
        for (const QAbstractButton* arrow : bar->findChildren<QAbstractButton*>())
            if (arrow->isVisible()) return false;
        return true;
    };
    QVERIFY(everyTabShows());

    // Every column of every table shows whole, each at least as wide as its head, where the
    // screen is wide enough; on a narrower screen the window takes its whole width.
    const int screen_width = window->screen()->availableSize().width();
    for (QTableWidget* table : window->findChildren<QTableWidget*>()) {
        // A page that is not in front need not have its final size, so each table's page is
        // brought forward before it is measured. This takes the table to be a direct child of its
        // tab page.
        notebook->setCurrentWidget(table->parentWidget());
        QTest::qWait(20);
        int columns = 0;
        for (int c = 0; c < table->columnCount(); ++c) {
            QVERIFY(table->horizontalHeader()->sectionSize(c) >= table->horizontalHeader()->sectionSizeHint(c));
            columns += table->horizontalHeader()->sectionSize(c);
        }
        // Columns wider than the viewport are accepted only if the window already fills the
        // screen's width. The message gives both widths, since the failure depends on the fonts
        // and the screen of the machine.
        QVERIFY2(table->viewport()->width() >= columns || window->width() >= screen_width,
                 qPrintable(QStringLiteral("%1: %2 of %3 px").arg(table->objectName()).arg(table->viewport()->width()).arg(columns)));
    }
    notebook->setCurrentIndex(0);

    // A long status text shows whole beside the moving progress bar.
    auto* status = child<QLabel>("status");
    const QString text = QStringLiteral("Importing: /home/researcher/studies/2024-reading/sessions/p01_core.xml");
    // Any text but "Ready" makes the window busy too, so the progress bar appears and takes its
    // share of the line. The label is measured in that state, where it has the least room.
    window->status_bar_text.set(text);
    QVERIFY(status->contentsRect().width() >= status->fontMetrics().horizontalAdvance(text));
    window->status_bar_text.set(QStringLiteral("Ready"));

    // A further tab fits as well: the window opens at the size its tabs ask for.
    notebook->addTab(new QWidget, QStringLiteral("Reading Heat Maps"));
    // The window was sized for the tabs it opened with, so the size is asked for again now that
    // there is one more; adding a tab does not by itself resize the window.
    window->resize(window->opening_size());
    QTest::qWait(50);
    QVERIFY(everyTabShows());
}

void VelmorGUITest::busyStateFollowsStatusText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("busy");
    // One row is idle and five are busy. The comparison is exact: neither a different case nor a
    // stray blank is forgiven, and an empty text counts as busy.
    QTest::newRow("Ready") << "Ready" << false;
    QTest::newRow("lower case") << "ready" << true;
    QTest::newRow("trailing blank") << "Ready " << true;
    QTest::newRow("leading blank") << " Ready" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("progress message") << "Importing: /data/s1_core.xml" << true;
}

void VelmorGUITest::busyStateFollowsStatusText() {
    QFETCH(QString, text);
    QFETCH(bool, busy);
    window->status_bar_text.set(text);
    QCOMPARE(child<QLabel>("status")->text(), text);
    QCOMPARE(child<QTabWidget>("notebook")->isEnabled(), !busy);
    QCOMPARE(child<QProgressBar>("progress")->isHidden(), !busy);
    if (busy) QCOMPARE(child<QProgressBar>("progress")->maximum(), 0);  // indeterminate

    // Returning to "Ready" must undo the busy state whatever the text before it was; for the first
    // row this writes the same text again.
    window->status_bar_text.set(QStringLiteral("Ready"));
    QVERIFY(child<QTabWidget>("notebook")->isEnabled());
    QVERIFY(child<QProgressBar>("progress")->isHidden());
}

void VelmorGUITest::browseAndLoadCreatesTheTwelveTables() {
    const std::string db = dir->file("fresh.db3");
    // The first chooser is cancelled and must leave the window as it was; the second picks a file
    // that does not exist yet.
    files = {QString(), QString::fromStdString(db)};
    window->get_data_file();  // cancelled
    QVERIFY(!button("load_database_button")->isEnabled());
    QCOMPARE(child<QLabel>("database_label")->text(), QString());

    window->get_data_file();
    // Folder and file name are kept apart. The folder comes out exactly as the scratch folder is
    // written, since the commands receive the two parts separately.
    QCOMPARE(window->database_file_path, QString::fromStdString(dir->folder()));
    QCOMPARE(window->database_file_name, QStringLiteral("fresh.db3"));
    QCOMPARE(child<QLabel>("database_label")->text(), QString::fromStdString(db));
    QVERIFY(button("load_database_button")->isEnabled());
    QVERIFY(!std::filesystem::exists(db));  // choosing opens nothing

    press("load_database_button");
    QVERIFY(boxes.empty());
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    // Listed alphabetically, because tableNames sorts. A table added to the schema has to be
    // entered here at its place in that order.
    const std::vector<std::string> expected{"calibration", "calibration_point", "calibration_sample", "files",
                                            "fixation", "fixation_gaze", "fixation_run", "gaze", "ide_context",
                                            "participant", "session", "web_context"};
    QCOMPARE(tableNames(db), expected);
    QCOMPARE(child<QLabel>("files_label")->text(), QStringLiteral("Database Files:\n\t"));
}

void VelmorGUITest::loadListsImportedFilesInImportOrder() {
    const std::string extra = dir->file("extra_plugin.xml");
    // A minimal plug-in file with a single response. Its name sorts before "s1_core.xml" yet it is
    // imported last, so the label checked at the end can only come out right if the files are
    // listed by import and not by name.
    test::writeFile(extra,
                    "<velmor_plugin><environment plugin_type=\"eclipse\"/><response event_id=\"5\" plugin_time=\"6\" "
                    "gaze_target=\"A.java\" gaze_target_type=\"java\" source_file_path=\"/p/A.java\" "
                    "source_file_line=\"1\" source_file_col=\"1\" editor_line_height=\"\" editor_font_height=\"\" "
                    "editor_line_base_x=\"\" editor_line_base_y=\"\"/></velmor_plugin>");
    sampleStudy();
    commands::importXmlFiles(dir->folder(), "study.db3", {extra}, Progress{});

    // Choosing a database leaves the list as it was until "Load Database".
    QCOMPARE(child<QLabel>("files_label")->text(), QStringLiteral("Database Files:\n\t"));
    press("load_database_button");
    QCOMPARE(child<QLabel>("files_label")->text(),
             QStringLiteral("Database Files:\n\ts1_core.xml\n\ts1_plugin.xml\n\textra_plugin.xml\n\t"));
}

void VelmorGUITest::loadFailureReportsAndReturnsToReady() {
    const std::string notADatabase = dir->file("notes.db3");
    // 4,096 equal bytes lack the header by which SQLite knows a database file, so loading fails.
    // The last check of this test shows that the file was not overwritten in the attempt.
    test::writeFile(notADatabase, std::string(4096, 'x'));
    chooseDatabase("notes.db3");
    press("load_database_button");
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("Load Database"));
    // The command was over before its error was shown: the status had returned to "Ready" by the
    // time the box appeared.
    QVERIFY(!boxes[0].window_busy);
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    QVERIFY(child<QTabWidget>("notebook")->isEnabled());
    QCOMPARE(test::readFile(notADatabase), std::string(4096, 'x'));
}

void VelmorGUITest::importThroughTheButtonRefusesTheSecondTime() {
    commands::loadDatabase(dir->folder(), "study.db3");
    chooseDatabase("study.db3");
    const QString core = kStudy + QStringLiteral("s1_core.xml");

    files = {QString()};
    window->get_xml_file();  // cancelled before any choice
    QVERIFY(!button("import_xml_button")->isEnabled());

    // The second call is cancelled. It must neither clear the file chosen by the first nor disable
    // the button.
    files = {core, QString()};
    window->get_xml_file();
    window->get_xml_file();  // cancelled after a choice: the choice stays
    QCOMPARE(window->tab_setup->xml_file_path, kStudy);
    QCOMPARE(window->tab_setup->xml_file_name, QStringLiteral("s1_core.xml"));
    QCOMPARE(child<QLabel>("xml_file_label")->text(), core);

    press("import_xml_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    QCOMPARE(child<QLabel>("files_label")->text(), QStringLiteral("Database Files:\n\ts1_core.xml\n\t"));
    const std::string db = dir->file("study.db3");
    // Remembered so that the refused second import can be shown to add nothing. The check that it
    // is above zero keeps that comparison from holding trivially.
    const auto gazes = count(db, "gaze");
    QVERIFY(gazes > 0);

    // The same file is still chosen. A file imported before is refused by its own box, and the
    // command then ends normally, so no second box reports a failure.
    press("import_xml_button");
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("XML Import Error"));
    QCOMPARE(boxes[0].text, QStringLiteral("The contents of ") + core + QStringLiteral(" have already been imported"));
    QVERIFY(boxes[0].window_busy);  // shown in the middle of the command
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    // Neither the rows nor the list of imported files may grow; a second entry in "files" would
    // also show twice in the label.
    QCOMPARE(count(db, "gaze"), gazes);
    QCOMPARE(count(db, "files"), std::int64_t{1});
    QCOMPARE(entries(*dir), QStringList{"study.db3"});  // no backup copy left
}

void VelmorGUITest::failingImportReturnsToReadyWithItsErrorBox() {
    commands::loadDatabase(dir->folder(), "study.db3");
    chooseDatabase("study.db3");
    const std::string broken = dir->file("broken_core.xml");
    std::string xml = test::readFile((kStudy + "s1_core.xml").toStdString());
    // Half of a valid file is not well-formed XML, so the parser fails at its end, after it has
    // already met responses. The zero counts further down therefore say that an import is kept as
    // a whole or not at all.
    xml.resize(xml.size() / 2);  // cut off in the middle of the responses
    test::writeFile(broken, xml);
    files = {QString::fromStdString(broken)};
    window->get_xml_file();

    press("import_xml_button");
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("Import XML Data"));
    // The message names the full path, so that the user knows which file failed. Unlike the
    // refusal of a repeated import, it is shown after the window has become ready again.
    QVERIFY2(boxes[0].text.contains(QString::fromStdString(broken)), qPrintable(boxes[0].text));
    QVERIFY(boxes[0].text.contains(QStringLiteral("failed")));
    QVERIFY(!boxes[0].window_busy);
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    QVERIFY(child<QTabWidget>("notebook")->isEnabled());
    QVERIFY(!window->command_running());

    const std::string db = dir->file("study.db3");
    // No gaze row and no entry in "files" may remain; a leftover entry would make a later import
    // of the repaired file look like a repetition.
    QCOMPARE(count(db, "gaze"), std::int64_t{0});
    QCOMPARE(count(db, "files"), std::int64_t{0});
    QCOMPARE(entries(*dir), (QStringList{"broken_core.xml", "study.db3"}));

    // The window takes input again: the intact file imports.
    files = {kStudy + QStringLiteral("s1_core.xml")};
    window->get_xml_file();
    press("import_xml_button");
    // Still the one box from before: the successful import added none.
    QCOMPARE(boxes.size(), std::size_t{1});
    QVERIFY(count(db, "gaze") > 0);
}

void VelmorGUITest::convertRecordingConvertsAndImports() {
    commands::loadDatabase(dir->folder(), "study.db3");
    chooseDatabase("study.db3");
    const std::string data = VELMOR_TEST_DATA "/convert/";
    const std::string recording = dir->file("smi.txt");  // the two files are written beside it
    // The recording is copied because the converted files are written beside it, and the shared
    // test data must stay as it is. The layout and the archive are read where they lie.
    test::writeFile(recording, test::readFile(data + "smi.txt"));
    std::vector<int> offered;
    // This question is not replaced in init(), so the test supplies its own. It stores what the
    // window proposed and answers with session 6, not the proposed 1; the number then appears in
    // the names of the written files.
    dialogs().ask_number = [&offered](QWidget*, const QString&, const QString&, int value, int least,
                                      int most) -> std::optional<int> {
        offered = {value, least, most};
        return 6;
    };
    // The recording, the layout and, as the Token Analysis tab has none, the archive.
    files = {QString::fromStdString(recording), QString::fromStdString(data + "layout.csv"),
             QString::fromStdString(data + "code.xml")};
    press("convert_recording_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    // The order is start value, least and most, as the lambda stores them: the dialog proposes 1
    // and takes 1 to 922336.
    QCOMPARE(offered, (std::vector<int>{1, 1, 922336}));
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    const std::string db = dir->file("study.db3");
    QCOMPARE(count(db, "gaze"), std::int64_t{31});
    QCOMPARE(count(db, "ide_context"), std::int64_t{31});
    QCOMPARE(count(db, "files"), std::int64_t{2});
    // The two new files carry the session number given in the dialog and lie beside the recording.
    // Both count as imported, which is why "files" holds two rows.
    QCOMPARE(entries(*dir), (QStringList{"6_core.xml", "6_plugin.xml", "smi.txt", "study.db3"}));

    // Again into session 6: the study holds it, so nothing is converted or imported.
    files = {QString::fromStdString(recording), QString::fromStdString(data + "layout.csv"),
             QString::fromStdString(data + "code.xml")};
    // All three choosers are answered again, so the refusal cannot come from a missing choice; it
    // comes from session 6 being in the study. The gaze count must stay at 31.
    press("convert_recording_button");
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("Convert Recording"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("session 6 is in the study")), qPrintable(boxes[0].text));
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    QCOMPARE(count(db, "gaze"), std::int64_t{31});

    // Cancelled at the layout: nothing starts.
    files = {QString::fromStdString(recording), QString()};
    // Clicked directly instead of through press(), which would wait: the next line asks right
    // after the click whether a command was started.
    button("convert_recording_button")->click();
    QVERIFY(!window->command_running());
    QCOMPARE(boxes.size(), std::size_t{1});
}

void VelmorGUITest::commandsNeedAnExistingDatabase() {
    // No database has been named at all. The box is the whole answer, and the status ends at
    // "Ready".
    press("generate_fixation_button");
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("Generate Fixation Data"));
    QVERIFY(boxes[0].text.startsWith(QStringLiteral("No study database is chosen")));
    QVERIFY(!window->command_running());
    QCOMPARE(statusText(), QStringLiteral("Ready"));

    // A name alone is not enough. Opening a missing SQLite file would normally create it, so its
    // absence has to be noticed first; the empty folder at the end shows that no file came into
    // being.
    chooseDatabase("missing.db3");  // named in the dialog but never loaded
    press("generate_fixation_button");
    QCOMPARE(boxes.size(), std::size_t{2});
    QVERIFY2(boxes[1].text.contains(QStringLiteral("does not exist yet")), qPrintable(boxes[1].text));
    QVERIFY(entries(*dir).isEmpty());
}

void VelmorGUITest::unusableParameterStopsBeforeAnythingIsWritten_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The message names the field as its label does, and an empty text is told apart from one that
    // is no number.
    QTest::newRow("empty peak") << "BASIC" << "fixation_field_basic_peak" << "" << "The field Peak: no number is given";
    QTest::newRow("word radius") << "BASIC" << "fixation_field_basic_radius" << "far"
                                 << "The field Radius: \"far\" is not a number. Enter a whole number from "
                                    "-1000000000 to 1000000000; a fractional part is cut off.";
    // The fraction is cut off before the range is checked: 0.7 becomes 0, which is below 1. The
    // message still quotes the text as typed, not the 0 it was cut to.
    QTest::newRow("window size 0") << "BASIC" << "fixation_field_basic_window_size" << "0.7"
                                   << "The field Window Size: 0.7 is out of range (1 to 1000000000)";
    QTest::newRow("duration window") << "IDT" << "fixation_field_idt_duration_window" << "-3"
                                     << "The field Duration Window: -3 is out of range (1 to 1000000000)";
    // Twenty nines are beyond a 64-bit integer, whose largest value is about 9.2e18. The text is a
    // number all the same, so it must be reported as out of range and not as unreadable.
    QTest::newRow("velocity too large") << "IVT" << "fixation_field_ivt_velocity" << "99999999999999999999"
                                        << "The field Velocity: 99999999999999999999 is out of range "
                                           "(-1000000000 to 1000000000)";
    // The blanks around the text are dropped before it is quoted, so the message shows 0.9 without
    // them. Cut to 0, it is below the least value of 1.
    QTest::newRow("max gap below 1") << "IDT" << "fixation_field_max_gap" << " 0.9 "
                                     << "The field Maximum gap (milliseconds): 0.9 is out of range (1 to 1000000000)";
    // This field may also be switched off, so its message offers "none" as well as a number.
    QTest::newRow("max gap word") << "IVT" << "fixation_field_max_gap" << "soon"
                                  << "The field Maximum gap (milliseconds): \"soon\" is not a number or none";
}

void VelmorGUITest::unusableParameterStopsBeforeAnythingIsWritten() {
    QFETCH(QString, filter);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const std::string db = sampleStudy();
    // A field of another filter is not read: its text does not matter.
    child<QLineEdit>(filter == QLatin1String("IVT") ? "fixation_field_basic_peak" : "fixation_field_ivt_duration")
        ->setText(QStringLiteral("nonsense"));
    // The filter is chosen before the field is filled, as a user would do it. The "nonsense" typed
    // into a field of another filter must not cause a message, so exactly one box is expected
    // below.
    chooseFilter(filter);
    child<QLineEdit>(field.toLatin1().constData())->setText(text);

    press("generate_fixation_button");
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("Generate Fixation Data"));
    QVERIFY2(boxes[0].text.contains(message), qPrintable(boxes[0].text));
    QVERIFY(!window->command_running());
    // No run was recorded, and the folder holds nothing but the database, so the refusal came
    // before any write or backup.
    QCOMPARE(count(db, "fixation_run"), std::int64_t{0});
    QCOMPARE(entries(*dir), QStringList{"study.db3"});
}

void VelmorGUITest::fixationGroupsSwitchAndKeepTheirValues() {
    // The cast is unchecked, so the tab's layout has to remain a grid; another kind of layout
    // would not be noticed here.
    auto* grid = static_cast<QGridLayout*>(window->tab_fixation->layout());
    // Despite its name this returns row and column. The spans that getItemPosition also reports
    // are thrown away.
    auto rowOf = [&](const char* name) {
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(child<QWidget>(name)), &row, &column, &rows, &columns);
        return std::pair{row, column};
    };
    auto text = [&](const char* name) { return child<QLineEdit>(name)->text(); };
    // Labels are listed together with their fields, so a label left standing beside a hidden field
    // is noticed too.
    const char* basic[] = {"fixation_field_label_basic_window_size", "fixation_field_basic_window_size",
                           "fixation_field_label_radius", "fixation_field_basic_radius",
                           "fixation_field_label_peak", "fixation_field_basic_peak"};
    const char* idt[] = {"fixation_field_label_idt_duration_window", "fixation_field_idt_duration_window",
                         "fixation_field_label_dispersion", "fixation_field_idt_dispersion"};
    const char* ivt[] = {"fixation_field_label_velocity", "fixation_field_ivt_velocity",
                         "fixation_field_label_duration", "fixation_field_ivt_duration"};
    // Takes the array by reference, which keeps its length; passed by value it would decay to a
    // pointer and the loop would not compile.
    auto groupShown = [&](auto& names, bool expected) {
        for (const char* name : names)
            if (shown(name) != expected) return false;
        return true;
    };

    QCOMPARE(child<QComboBox>("fixation_algorithm_menu")->currentText(), QStringLiteral("BASIC"));
    QCOMPARE(window->tab_fixation->fixation_algorithm.get(), QStringLiteral("BASIC"));
    QVERIFY(groupShown(basic, true) && groupShown(idt, false) && groupShown(ivt, false));
    QCOMPARE(text("fixation_field_basic_window_size"), QStringLiteral("4"));
    QCOMPARE(text("fixation_field_basic_radius"), QStringLiteral("35"));
    QCOMPARE(text("fixation_field_basic_peak"), QStringLiteral("40"));
    // Positions are row and column. Peak is the third BASIC field, in row 4; below, the first IDT
    // field is in row 2 and the second in row 3, so the groups use the same rows of the grid and
    // must never show together.
    QCOMPARE(rowOf("fixation_field_basic_peak"), std::pair(4, 2));
    QCOMPARE(child<QLabel>("fixation_field_label_duration")->text(), QStringLiteral("Duration (milliseconds):"));

    chooseFilter(QStringLiteral("IDT"));
    QVERIFY(groupShown(basic, false) && groupShown(idt, true) && groupShown(ivt, false));
    QCOMPARE(rowOf("fixation_field_idt_duration_window"), std::pair(2, 2));
    QCOMPARE(rowOf("fixation_field_idt_dispersion"), std::pair(3, 2));
    QCOMPARE(text("fixation_field_idt_duration_window"), QStringLiteral("10"));
    QCOMPARE(text("fixation_field_idt_dispersion"), QStringLiteral("125"));

    chooseFilter(QStringLiteral("IVT"));
    QVERIFY(groupShown(basic, false) && groupShown(idt, false) && groupShown(ivt, true));
    QCOMPARE(text("fixation_field_ivt_velocity"), QStringLiteral("50"));
    QCOMPARE(text("fixation_field_ivt_duration"), QStringLiteral("80"));

    chooseFilter(QStringLiteral("BASIC"));
    // A changed value has to survive a switch to another filter and back. It would be lost if a
    // group were rebuilt with its start values instead of being hidden.
    child<QLineEdit>("fixation_field_basic_radius")->setText(QStringLiteral("20"));
    chooseFilter(QStringLiteral("IVT"));
    chooseFilter(QStringLiteral("BASIC"));
    QCOMPARE(text("fixation_field_basic_radius"), QStringLiteral("20"));
    chooseFilter(QStringLiteral("BASIC"));  // the name already selected
    QVERIFY(groupShown(basic, true) && groupShown(idt, false) && groupShown(ivt, false));
    QCOMPARE(text("fixation_field_basic_radius"), QStringLiteral("20"));
}

void VelmorGUITest::generateFixationDataWithEachFilter() {
    const std::string db = sampleStudy();
    // Deliberately untidy input: 4.9 is cut to 4, and the blanks around 20 are dropped. The
    // expected filter text "BASIC,4,20,40,gap=75" holds the numbers actually used.
    child<QLineEdit>("fixation_field_basic_window_size")->setText(QStringLiteral("4.9"));
    child<QLineEdit>("fixation_field_basic_radius")->setText(QStringLiteral(" 20 "));
    press("generate_fixation_button");
    chooseFilter(QStringLiteral("IDT"));
    press("generate_fixation_button");
    chooseFilter(QStringLiteral("IVT"));
    press("generate_fixation_button");

    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    // The order inside a text is that of the stored format, not that of the fields: for IDT the
    // dispersion 125 comes before the duration window 10. The untouched gap field adds gap=75 to
    // each.
    QCOMPARE(filtersOf(db), (std::vector<std::string>{"BASIC,4,20,40,gap=75", "IDT,125,10,gap=75", "IVT,50,80,gap=75"}));
    QVERIFY(count(db, "fixation") > 0);
    // The line reports the last press alone, so it says one run although three are in the database
    // by now.
    QVERIFY2(child<QLabel>("fixation_summary")->text().startsWith(QStringLiteral("Fixation runs written: 1 (")),
             qPrintable(child<QLabel>("fixation_summary")->text()));
    QVERIFY2(child<QLabel>("fixation_summary")->text().contains(QStringLiteral("\nThe gaze targets' samples were cut into ")),
             qPrintable(child<QLabel>("fixation_summary")->text()));
    QCOMPARE(entries(*dir), QStringList{"study.db3"});
    QCOMPARE(statusText(), QStringLiteral("Ready"));
}

void VelmorGUITest::maxGapFieldSetsTheCutOrLeftBlankNone() {
    const std::string db = sampleStudy();
    chooseFilter(QStringLiteral("IDT"));
    QCOMPARE(child<QLineEdit>("fixation_field_max_gap")->text(), QStringLiteral("75"));
    QVERIFY(shown("fixation_field_max_gap"));
    // Blanks, plus sign and fraction are all accepted and dropped, which leaves 100 in the filter
    // text. The second run is made with a field of nothing but blanks, and its text has no gap
    // part at all.
    child<QLineEdit>("fixation_field_max_gap")->setText(QStringLiteral(" +100.7 "));
    press("generate_fixation_button");
    child<QLineEdit>("fixation_field_max_gap")->setText(QStringLiteral("  "));
    press("generate_fixation_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    QCOMPARE(filtersOf(db), (std::vector<std::string>{"IDT,125,10,gap=100", "IDT,125,10"}));
    // With no cut requested the summary still speaks of pauses longer than 75 ms, so the user
    // learns of them even when the samples were left in one piece.
    QVERIFY2(child<QLabel>("fixation_summary")->text().contains(QStringLiteral("pause longer than 75 ms")),
             qPrintable(child<QLabel>("fixation_summary")->text()));
}

void VelmorGUITest::fixationLineIsReadThroughTheAccessibilityInterface_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("velocity");
    QTest::addColumn<QString>("line");
    const QString cut = QStringLiteral("The gaze targets' samples were cut into 2 pieces at pauses longer than 75 ms.");
    // An empty velocity means that the field is left alone. The line names the run, its fixations
    // and the cut, and has no warning, since fixations were found.
    QTest::newRow("fixations found") << QStringLiteral("IDT") << QString()
                                     << QStringLiteral("Fixation runs written: 1 (7 fixations)\n") + cut;
    // A speed is never below zero, so a threshold of -5 lets no sample count as part of a
    // fixation. The number itself is within the accepted range, so the run is written, and the
    // warning names its session and settings.
    QTest::newRow("a run without fixations")
        << QStringLiteral("IVT") << QStringLiteral("-5")
        << QStringLiteral("Fixation runs written: 1 (0 fixations)\n") + cut +
               QStringLiteral("\nWarning: the run of session 1 found no fixation (IVT,-5,80,gap=75)");
}

// The line under the button says how many runs and fixations were written and names a run
// that found none; a screen reader reads it by its text, and hears what it is by its description.
void VelmorGUITest::fixationLineIsReadThroughTheAccessibilityInterface() {
    QFETCH(QString, filter);
    QFETCH(QString, velocity);
    QFETCH(QString, line);
    sampleStudy();
    chooseFilter(filter);
    if (!velocity.isEmpty()) child<QLineEdit>("fixation_field_ivt_velocity")->setText(velocity);
    press("generate_fixation_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));

    auto* label = child<QLabel>("fixation_summary");
    // Asks the interface a screen reader would use. Its name for a label falls back to the label's
    // text as long as no accessible name is set, so giving this label a fixed name would hide the
    // result from a listener.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
    QVERIFY(a != nullptr);
    QCOMPARE(a->text(QAccessible::Name), line);
    QVERIFY(a->text(QAccessible::Description).startsWith(QStringLiteral("Last fixation run")));
    QCOMPARE(label->text(), line);
}

void VelmorGUITest::correctionGroupCorrectsAsTheCommandLine() {
    QCOMPARE(child<QLineEdit>("correction_offset")->text(), QStringLiteral("auto"));
    QCOMPARE(child<QLineEdit>("correction_snap")->text(), QStringLiteral("2"));
    QCOMPARE(button("correct_fixation_button")->text(), QStringLiteral("Correct Fixation Runs"));

    // One session of 30 seconds keeps the study small. It arrives with one fixation run already in
    // it, which is why filtersOf counts one entry before anything has been corrected.
    test::DriftSettings settings;
    settings.sessions = 1;
    settings.seconds = 30;
    const test::DriftStudy study = test::buildDriftStudy(dir->folder(), test::driftFiles(40), settings);
    const std::string db = dir->file(study.db_name);
    chooseDatabase(study.db_name);
    // Without an archive, or with an offset or snap it cannot read, nothing starts.
    press("correct_fixation_button");
    QCOMPARE(boxes.size(), std::size_t{1});
    QVERIFY2(boxes[0].text.contains(QStringLiteral("No srcML archive is chosen")), qPrintable(boxes[0].text));
    // The archive is chosen through the Token Analysis tab; the correction group has no chooser of
    // its own and uses that one.
    files = {QString::fromStdString(study.archive)};
    window->get_srcml_file();
    // A number with a unit is refused as a whole, not read as 1.5. The next press uses " None ",
    // which is accepted despite its blanks and capital, so that its box can only be about the snap
    // of -1.
    child<QLineEdit>("correction_offset")->setText(QStringLiteral("1.5px"));
    press("correct_fixation_button");
    child<QLineEdit>("correction_offset")->setText(QStringLiteral(" None "));
    child<QLineEdit>("correction_snap")->setText(QStringLiteral("-1"));
    press("correct_fixation_button");
    QCOMPARE(boxes.size(), std::size_t{3});
    QVERIFY2(boxes[1].text.contains(QStringLiteral("The field Vertical offset: \"1.5px\" is not a number, auto or none")),
             qPrintable(boxes[1].text));
    QVERIFY2(boxes[2].text.contains(QStringLiteral("The field Snap to a token within: -1 is out of range (0 to 1000)")),
             qPrintable(boxes[2].text));
    // After three refused presses the study still holds just the run it came with.
    QCOMPARE(filtersOf(db).size(), std::size_t{1});

    // Both fields are valid from here on: offset none, and a snap of 0, the lowest value of its
    // range.
    child<QLineEdit>("correction_snap")->setText(QStringLiteral("0"));
    press("correct_fixation_button");
    QCOMPARE(boxes.size(), std::size_t{3});
    const std::string source = std::to_string(study.runs[0]);
    QVERIFY(statuses.end() != std::find(statuses.begin(), statuses.end(),
                                        QString::fromStdString("Correcting run " + source)));
    QVERIFY2(child<QLabel>("correction_summary")->text().startsWith(QString::fromStdString("Run " + source + " corrected as run ")),
             qPrintable(child<QLabel>("correction_summary")->text()));
    // The same texts give the same settings text as the command line.
    correction::CorrectionSettings none;
    // Builds the expected settings from the same word the field holds, through the parser itself,
    // so the test does not repeat how "none" is represented.
    correction::parseOffset("none", none);
    none.snap = 0;
    // The settings text also records the source run's filter, its id and a digest of the archive.
    // The last argument is the tab width; 0 stands in for it, because the width is left out of the
    // comparison.
    const std::string expected = correction::correctionSettingsText("IDT,125,10,gap=75", none, study.runs[0],
                                                                     correction::archiveDigest(study.archive), 0);
    const auto filters = filtersOf(db);
    QCOMPARE(filters.size(), std::size_t{2});
    // Cutting the last character of the expected text removes that 0, and rfind with position 0
    // tests whether the rest is a prefix. The stored text may then end in the width the correction
    // worked with.
    QVERIFY2(filters[1].rfind(expected.substr(0, expected.size() - 1), 0) == 0, filters[1].c_str());  // all but the tab width
    // The group names the archive it used.
    QVERIFY2(child<QLabel>("correction_archive")->text().contains(QString::fromStdString(study.archive)),
             qPrintable(child<QLabel>("correction_archive")->text()));
    // A tab width it cannot use: named, nothing starts.
    child<QLineEdit>("correction_tab_width")->setText(QStringLiteral("0"));
    // The width is below its least value of 1, so the press is refused and the number of runs
    // stays at two.
    press("correct_fixation_button");
    QCOMPARE(boxes.size(), std::size_t{4});
    QVERIFY2(boxes[3].text.contains(QStringLiteral("Editor tab width: 0 is out of range (1 to 32)")), qPrintable(boxes[3].text));
    QCOMPARE(filtersOf(db).size(), std::size_t{2});
    // Run again with what it has: every run has this correction, and the summary says so.
    child<QLineEdit>("correction_tab_width")->setText(QString());
    // With the width emptied, the settings equal those of the correction already stored. Repeating
    // it is not an error: no box appears, and the summary line explains why nothing was added.
    press("correct_fixation_button");
    QVERIFY2(child<QLabel>("correction_summary")->text().contains(QStringLiteral("every run has this correction already")),
             qPrintable(child<QLabel>("correction_summary")->text()));
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    QCOMPARE(entries(*dir), (QStringList{"drift.db3", "drift.xml"}));
}

// Every whole-number field of the window and its option of the command line read one text
// alike: both accept it or both refuse it, and what they accept gives the same settings text.
void VelmorGUITest::numbersReadAlikeByTheWindowAndTheCommandLine() {
    // Covers signs, blanks, leading zeros, fractions, values at and just past a limit (1000 and
    // 1001 for the snap), a number too large for any integer type, the words auto and none, and
    // texts that merely begin like numbers. With ten fields this makes 230 comparisons.
    const char* const texts[] = {"12", " 12 ", "+12", "-12", "010", "12.9", "-0.5", "2.5", "0", "1000", "1001",
                                 "100001", "99999999999999999999", "AUTO", " none ", "None", "", "  ", "0x10",
                                 "1e3", "12px", "4 5", "."};
    // Joins a field of the window to the option that sets the same value, with the filter that has
    // to be selected to show it.
    struct Field {
        const char* filter;  // the filter whose fields show it; "" for the correction group
        const char* name;    // the window's field
        const char* option;  // the command line's option
    };
    const Field fields[] = {
        {"BASIC", "fixation_field_basic_window_size", "--window-size"},
        {"BASIC", "fixation_field_basic_radius", "--radius"},
        {"BASIC", "fixation_field_basic_peak", "--peak"},
        {"IDT", "fixation_field_idt_duration_window", "--duration-window"},
        {"IDT", "fixation_field_idt_dispersion", "--dispersion"},
        {"IVT", "fixation_field_ivt_velocity", "--velocity"},
        {"IVT", "fixation_field_ivt_duration", "--duration"},
        {"IDT", "fixation_field_max_gap", "--max-gap"},
        {"", "correction_offset", "--offset"},
        {"", "correction_snap", "--snap"},
    };
    // Two studies are needed: the filters work on the sample session, while a correction needs a
    // fixation run and the archive that belongs to it. The second study lives in a folder of its
    // own, which lasts until the test ends.
    const std::string study = sampleStudy();
    test::DriftSettings drift_settings;
    drift_settings.sessions = 1;
    drift_settings.seconds = 10;
    const test::TempDir drift_dir;
    const test::DriftStudy drift = test::buildDriftStudy(drift_dir.folder(), test::driftFiles(20), drift_settings);
    const std::string drift_db = drift_dir.file(drift.db_name);
    const std::string source = std::to_string(drift.runs.at(0));
    // The run with the highest id is taken as the one just written. An empty text means that the
    // database holds no run.
    const auto newest_filter = [](const std::string& db) {
        const auto found = rows(db, "SELECT filter FROM fixation_run ORDER BY fixation_run_id DESC LIMIT 1");
        return found.empty() ? std::string() : std::get<std::string>(found.at(0).at(0));
    };

    // What the settings say of the offset and the snap, as a correction's settings text names them.
    const auto keyOfSettings = [](const correction::CorrectionSettings& s) {
        // An unset offset means auto and an offset of 0 means none, so three states share one
        // optional. An offset of 12 with a snap of 2 gives "drift=12,snap=2".
        return std::string("drift=") + (!s.offset ? "auto" : *s.offset == 0 ? "none" : std::to_string(*s.offset)) +
               ",snap=" + std::to_string(s.snap);
    };
    const auto keyOfText = [](const std::string& filter) {
        // Makes the same key from a stored settings text. The rest of that text, such as the
        // source run and the digest, is passed over, because the window side of the comparison has
        // no counterpart for it. A text that is no correction gives an empty key.
        const auto text = correction::readCorrectionText(filter);
        return text ? "drift=" + std::string(text->drift) + ",snap=" + std::to_string(text->snap) : std::string();
    };
    int accepted = 0, refused = 0;
    for (const Field& field : fields) {
        for (const char* text : texts) {
            const QString label = QStringLiteral("%1 \"%2\"").arg(QLatin1String(field.option), QLatin1String(text));
            const bool correction = *field.filter == '\0';
            // The window: every field at its start value but this one.
            window.reset();
            boxes.clear();
            // Each pair starts with a new window, so no value from the round before remains. The
            // observer set in init() belonged to the former window, so statuses receives nothing
            // from here on.
            window = std::make_unique<VelmorGUI>();
            if (!correction) chooseFilter(QLatin1String(field.filter));
            child<QLineEdit>(field.name)->setText(QLatin1String(text));
            std::optional<std::string> by_window;
            if (correction) {
                correction::CorrectionSettings settings;
                // Reads the fields without starting a command. A refusal gives no value and shows
                // a box, so the two outcomes can be told apart by either sign.
                if (window->tab_fixation->read_offset_and_snap(QStringLiteral("Correct"), settings))
                    by_window = keyOfSettings(settings);
            } else if (const auto settings = window->tab_fixation->read_fixation_settings(QStringLiteral("Generate"))) {
                by_window = commands::fixationSettingsText(*settings);
            }
            // Value and box must exclude each other: a refusal without a message, or a message
            // beside an accepted value, is an error in itself.
            QVERIFY2(by_window.has_value() == boxes.empty(), qPrintable(label));

            // The command line, on a copy of the study it works on.
            const std::string db = dir->file("copy.db3");
            // The copy is replaced for every pair, so runs written by earlier rounds cannot be
            // mistaken for the newest one.
            std::filesystem::copy_file(correction ? drift_db : study, db, std::filesystem::copy_options::overwrite_existing);
            std::vector<std::string> args =
                correction ? std::vector<std::string>{"correct", db, drift.archive, "--run", source}
                           : std::vector<std::string>{"fixations", db, "--filter", field.filter};
            // Option and value are separate arguments. The command line therefore has to take
            // "-12" as a value although it begins with a dash, and has to accept an empty argument
            // as one.
            args.push_back(field.option);
            args.push_back(text);
            const test::CliResult r = test::runCli(args);
            // Code 0 means accepted and 2 refused; any other code is a different failure and must
            // not pass for a refusal.
            QVERIFY2(r.code == 0 || r.code == 2, qPrintable(label + QStringLiteral(": ") + QString::fromStdString(r.err)));
            std::optional<std::string> by_command;
            if (r.code == 0)
                by_command = correction ? keyOfText(newest_filter(db)) : newest_filter(db);

            // Both sides have to agree on whether the text is usable. On a mismatch the message
            // shows the box and the error output side by side.
            QVERIFY2(by_window.has_value() == by_command.has_value(),
                     qPrintable(label + QStringLiteral(": window ") + (boxes.empty() ? QString() : boxes[0].text) +
                                QStringLiteral(" / command line ") + QString::fromStdString(r.err)));
            if (by_window) {
                // Compares what was understood, not just that it was accepted. For the radius
                // typed as " 12 ", both sides should give "BASIC,4,12,40,gap=75".
                QCOMPARE(QString::fromStdString(*by_command), QString::fromStdString(*by_window));
                ++accepted;
            } else {
                // Both say the same of the text: the command line's refusal is the window's.
                const QString reason = boxes[0].text.section(QStringLiteral(": "), 1).section(QStringLiteral(". "), 0, 0);
                QVERIFY2(QString::fromStdString(r.err).contains(reason),
                         qPrintable(label + QStringLiteral(": ") + reason + QStringLiteral(" / ") +
                                    QString::fromStdString(r.err)));
                ++refused;
            }
        }
    }
    // Guards against a test that passes for the wrong reason, such as every text being refused on
    // both sides.
    QVERIFY(accepted > 40 && refused > 40);
}

void VelmorGUITest::noSecondCommandStartsInTheGap() {
    const std::string db = sampleStudy();
    // Clicked directly, because press() would wait for the end, and the state looked at here lasts
    // only until the command's first progress text.
    button("generate_fixation_button")->click();
    // Busy at once, before the command's own first message.
    QCOMPARE(statusText(), QStringLiteral("Starting Generate Fixation Data"));
    QVERIFY(!child<QTabWidget>("notebook")->isEnabled());
    // The click meets a disabled button. The direct call after it goes round the button, so the
    // window itself also has to refuse a second command; one run in the database and no box show
    // that both attempts had no effect.
    button("generate_fixation_button")->click();
    window->generate_fixation_data_click();
    window->wait_for_command();
    QCOMPARE(filtersOf(db).size(), std::size_t{1});
    QVERIFY(boxes.empty());
}

void VelmorGUITest::dialogOpenedBeforeACommandIsBlockedWhileItRuns() {
    sampleStudy();
    window->load_db_window();
    auto* dialog = window->findChild<DatabaseWindow*>();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isEnabled());
    // Filled at each busy status text, since the dialog is enabled both before and after the
    // command and a look at the end would show nothing.
    std::vector<bool> enabledWhileBusy;
    window->status_bar_text.observe([&] {
        if (busy()) enabledWhileBusy.push_back(dialog->isEnabled());
    });
    press("generate_fixation_button");
    // none_of is true for an empty list, so the list is first shown to hold something.
    QVERIFY(!enabledWhileBusy.empty());
    QVERIFY(std::none_of(enabledWhileBusy.begin(), enabledWhileBusy.end(), [](bool e) { return e; }));
    QVERIFY(dialog->isEnabled());
    // The open dialog did not change the chosen database while the command was working on it.
    QCOMPARE(window->database_file_name, QStringLiteral("study.db3"));
}

void VelmorGUITest::closingWhileBusyAsks_data() {
    QTest::addColumn<bool>("insist");
    QTest::newRow("the user insists") << true;
    QTest::newRow("the user lets it run") << false;
}

void VelmorGUITest::closingWhileBusyAsks() {
    QFETCH(bool, insist);
    const std::string db = sampleStudy();
    // Has to be set before the press: the question is asked from inside the command, while press()
    // is still waiting.
    answer = insist;
    // The close request comes while the first of the session's two targets is filtered.
    bool asked = false;
    // Asks to close from within a status change, which is a moment when the command is certainly
    // under way. The flag is set before close(), so that further status texts arriving meanwhile
    // do not ask again.
    window->status_bar_text.observe([&] {
        if (!asked && statusText().startsWith(QStringLiteral("Processing target"))) {
            asked = true;
            window->close();
        }
    });
    press("generate_fixation_button");
    QVERIFY(asked);
    QCOMPARE(questions.size(), std::size_t{1});
    // The question shows the current status text, so the user can see what would be interrupted.
    QVERIFY(questions[0].contains(QStringLiteral("Processing target")));
    QVERIFY(boxes.empty());
    QVERIFY(!window->command_running());
    // Insisting closes the window, though only after the command has come to a stop; otherwise the
    // window stays open as if nothing had been asked.
    QCOMPARE(window->isVisible(), !insist);
    // Stopped before its run was written, the command leaves nothing; let run, it ends normally.
    QCOMPARE(count(db, "fixation_run"), std::int64_t{insist ? 0 : 1});
    // An interrupted command must leave a readable file and no backup copy, just like a finished
    // one.
    QCOMPARE(std::get<std::string>(rows(db, "PRAGMA integrity_check").at(0).at(0)), std::string("ok"));
    QCOMPARE(entries(*dir), QStringList{"study.db3"});
}

void VelmorGUITest::tokenTabChoosesArchive() {
    files = {QString()};
    window->get_srcml_file();
    QVERIFY(!button("identify_token_button")->isEnabled());
    QCOMPARE(child<QLabel>("srcml_file_label")->text(), QString());

    // A bare file name has no folder part, so the path becomes empty and the name holds the whole
    // text. The choice alone enables the button.
    files = {QStringLiteral("gson.xml"), QString()};
    window->get_srcml_file();
    QCOMPARE(window->tab_token->srcml_file_path, QString());
    QCOMPARE(window->tab_token->srcml_file_name, QStringLiteral("gson.xml"));
    QVERIFY(button("identify_token_button")->isEnabled());
    window->get_srcml_file();  // cancelled: the choice stays
    QCOMPARE(child<QLabel>("srcml_file_label")->text(), QStringLiteral("gson.xml"));
    QVERIFY(button("identify_token_button")->isEnabled());
}

void VelmorGUITest::exportButtonEnablesInEitherOrder_data() {
    QTest::addColumn<bool>("folderFirst");
    // Archive and folder are independent choices, and the export needs both. Each row makes them
    // in a different order, since a check placed in just one of the two choosers would pass one
    // row and fail the other.
    QTest::newRow("archive, then folder") << false;
    QTest::newRow("folder, then archive") << true;
}

void VelmorGUITest::exportButtonEnablesInEitherOrder() {
    QFETCH(bool, folderFirst);
    auto* exportButton = button("export_token_button");
    auto* archiveLabel = child<QLabel>("export_token_srcml_label");
    auto* folderLabel = child<QLabel>("token_highlighting_export_directory_label");

    // Cancelling both choosers first must leave the labels empty and count as no choice.
    files = {QString()};
    folders = {QString()};
    window->fixation_highlight_browse();
    window->fixation_highlight_output_dir();
    QVERIFY(!exportButton->isEnabled());
    QCOMPARE(archiveLabel->text(), QString());
    QCOMPARE(folderLabel->text(), QString());

    // Each queue covers the whole test: a choice, a cancelled chooser and, for the archive, a
    // second choice that replaces the first.
    files = {QStringLiteral("/study/a.xml"), QString(), QStringLiteral("/study/b.srcml")};
    folders = {QStringLiteral("/study/pages"), QString()};
    if (folderFirst) {
        window->fixation_highlight_output_dir();
        QVERIFY(!exportButton->isEnabled());
        window->fixation_highlight_browse();
    } else {
        window->fixation_highlight_browse();
        QVERIFY(!exportButton->isEnabled());
        window->fixation_highlight_output_dir();
    }
    QVERIFY(exportButton->isEnabled());
    // The heat map button depends on the same two choices.
    QVERIFY(button("export_heat_button")->isEnabled());

    window->fixation_highlight_browse();      // cancelled
    window->fixation_highlight_output_dir();  // cancelled
    QCOMPARE(archiveLabel->text(), QStringLiteral("/study/a.xml"));
    QCOMPARE(folderLabel->text(), QStringLiteral("/study/pages"));
    QVERIFY(exportButton->isEnabled());

    // A new archive replaces the former one in the label and in the stored value, and the button
    // stays enabled because the folder is still chosen.
    window->fixation_highlight_browse();
    QCOMPARE(archiveLabel->text(), QStringLiteral("/study/b.srcml"));
    QCOMPARE(window->tab_export->srcml_token_export_archive, QStringLiteral("/study/b.srcml"));
    QVERIFY(exportButton->isEnabled());
}

void VelmorGUITest::tokensAndExportThroughTheWindow() {
    const QString archive = QStringLiteral(VELMOR_SHARED_DATA "/srcml/archive-small.xml");
    const std::string db = sampleStudy();
    // Two answers for the same archive, because the Token Analysis and Export tabs each keep a
    // choice of their own.
    files = {archive, archive};
    folders = {QString::fromStdString(dir->file("pages"))};
    std::filesystem::create_directory(dir->file("pages"));
    window->get_srcml_file();
    window->fixation_highlight_browse();
    window->fixation_highlight_output_dir();
    // The choosers above merely store paths and need no file; the commands below have to open the
    // archive, so the test is skipped at this point without it.
    if (!QFile::exists(archive)) QSKIP("the shared srcML archives are absent");
    press("identify_token_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    // At least one gaze must have been given a token, or the pages exported later would have
    // little to show.
    QVERIFY(std::get<std::int64_t>(rows(db, "SELECT COUNT(*) FROM ide_context WHERE source_token IS NOT NULL").at(0).at(0)) > 0);
    // The export works on fixation runs, so one has to be written before it is started.
    press("generate_fixation_button");
    press("export_token_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    const auto runs = rows(db, "SELECT fixation_run_id FROM fixation_run");
    QCOMPARE(runs.size(), std::size_t{1});
    // The exported pages lie in a folder named after the run's id, which is made from the clock
    // and so has to be read from the database.
    const std::string run = std::to_string(std::get<std::int64_t>(runs[0][0]));
    QVERIFY(std::filesystem::is_directory(dir->file("pages/" + run)));
    QCOMPARE(entries(*dir), (QStringList{"pages", "study.db3"}));
    // The closing summary shows under the buttons, as the command line ends, and is read by its text.
    auto* summary = child<QLabel>("export_summary");
    QVERIFY2(summary->text().startsWith(QStringLiteral("Exported 1 fixation run, ")), qPrintable(summary->text()));
    QAccessibleInterface* said = QAccessible::queryAccessibleInterface(summary);
    QVERIFY(said != nullptr);
    QCOMPARE(said->text(QAccessible::Name), summary->text());

    // The heat pages go beside the export's pages: a second page in the run's folder, the
    // study's folder and the index.
    const auto pagesIn = [&](const std::string& folder) {
        // Counts the HTML files directly in the folder; subfolders are not entered. The comparison
        // yields 0 or 1 and is simply added up.
        int pages = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir->file(folder))) pages += e.path().extension() == ".html";
        return pages;
    };
    // Counted before the heat maps are written. Each exported page then gets one heat page beside
    // it, so the folder must hold exactly twice as many afterwards and no exported page may have
    // been overwritten.
    const int exported = pagesIn("pages/" + run);
    press("export_heat_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    QVERIFY(std::find(statuses.begin(), statuses.end(), QStringLiteral("Heat map for run ") + QString::fromStdString(run)) !=
            statuses.end());
    QCOMPARE(pagesIn("pages/" + run), 2 * exported);
    QVERIFY(pagesIn("pages/study") > 0);
    QVERIFY(std::filesystem::is_regular_file(dir->file("pages/index.html")));
    // Both commands write to the same label, so the text of the heat maps has replaced that of the
    // export.
    QVERIFY2(summary->text().startsWith(QStringLiteral("Heat maps of 1 fixation run: ")), qPrintable(summary->text()));
    QVERIFY2(summary->text().contains(QStringLiteral("; index ")), qPrintable(summary->text()));
    QCOMPARE(statusText(), QStringLiteral("Ready"));
}

void VelmorGUITest::sameDatabaseAsTheCommandLine() {
    const QString core = kStudy + QStringLiteral("s1_core.xml");
    const QString plugin = kStudy + QStringLiteral("s1_plugin.xml");
    // The reference database is made first by the command line. The window then repeats the steps
    // in the same order, which matters because comparable() ranks runs and lists imported rows by
    // that order.
    const std::string byCli = dir->file("cli.db3");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"create", byCli},
             {"import", byCli, core.toStdString(), plugin.toStdString()},
             {"fixations", byCli, "--filter", "BASIC", "--radius", "20"},
             {"fixations", byCli, "--filter", "IDT"},
             {"fixations", byCli, "--filter", "IVT", "--velocity", "30"}}) {
        const auto r = test::runCli(args);
        QVERIFY2(r.code == 0, r.err.c_str());
    }

    folders = {QString::fromStdString(dir->path().string())};
    window->load_db_window();
    auto* dialog = window->findChild<DatabaseWindow*>();
    // "window" is typed without an extension, and the dialog makes it window.db3, the file opened
    // at the end.
    dialog->findChild<QLineEdit*>(QStringLiteral("database_filename"))->setText(QStringLiteral("window"));
    dialog->findChild<QAbstractButton*>(QStringLiteral("browse_folder_button"))->click();
    dialog->findChild<QAbstractButton*>(QStringLiteral("done_button"))->click();
    press("load_database_button");
    files = {core, plugin};
    // The window imports one file per press while the command line was given both at once; the
    // outcome has to be the same.
    for (int i = 0; i < 2; ++i) {
        window->get_xml_file();
        press("import_xml_button");
    }
    // Just the values that the command line was given are typed in. Everything else stays at its
    // start value, so the test also finds a default that differs between the two.
    child<QLineEdit>("fixation_field_basic_radius")->setText(QStringLiteral("20"));
    press("generate_fixation_button");
    chooseFilter(QStringLiteral("IDT"));
    press("generate_fixation_button");
    chooseFilter(QStringLiteral("IVT"));
    child<QLineEdit>("fixation_field_ivt_velocity")->setText(QStringLiteral("30"));
    press("generate_fixation_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));

    const std::string byWindow = dir->file("window.db3");
    const auto expected = comparable(byCli);
    const auto actual = comparable(byWindow);
    // Two databases without fixations would agree as well, so the reference must hold some.
    QVERIFY(expected.at("fixation").size() > 0);
    // Looks up each table of the reference in the other result and names the first one that
    // differs.
    for (const auto& [table, content] : expected) QVERIFY2(actual.at(table) == content, table.c_str());
}

void VelmorGUITest::sessionQualityFillsAfterLoadAndImport() {
    auto* table = child<QTableWidget>("session_quality_table");
    // The literal positions 0 and 16 below fix the order of the columns that the user sees, while
    // the count follows the list of columns itself.
    QCOMPARE(table->columnCount(), static_cast<int>(quality::kColumnCount));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("session_id"));
    QCOMPARE(table->horizontalHeaderItem(16)->text(), QStringLiteral("precision_cal_px"));
    QCOMPARE(table->rowCount(), 0);

    // Loading a study shows its sessions, read by a command on a worker thread.
    const std::string study = sampleStudy();
    press("load_database_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    QCOMPARE(table->rowCount(), 1);
    checkQualityTableMatchesTheDatabase();
    // Column 2 is the number of samples, which has to equal the gaze rows in the file.
    QCOMPARE(table->item(0, 2)->text(), QString::number(count(study, "gaze")));
    QVERIFY(std::find(statuses.begin(), statuses.end(), QStringLiteral("Reading gaze rows")) != statuses.end());
    QCOMPARE(statusText(), QStringLiteral("Ready"));

    // Loading another database replaces the rows; each import refreshes them.
    chooseDatabase("fresh.db3");
    press("load_database_button");
    QCOMPARE(table->rowCount(), 0);
    // Two answers are queued, and each get_xml_file() takes one: the core file now, the plug-in
    // file after the first check.
    files = {kStudy + QStringLiteral("s1_core.xml"), kStudy + QStringLiteral("s1_plugin.xml")};
    window->get_xml_file();
    press("import_xml_button");
    QCOMPARE(table->rowCount(), 1);
    checkQualityTableMatchesTheDatabase();
    const int on_code = static_cast<int>(quality::Column::on_code_share);
    QCOMPARE(table->horizontalHeaderItem(on_code)->text(), QStringLiteral("on_code_share"));
    // Kept to show that the second import refreshes the row. The number of rows is one both times,
    // so the count would not reveal a stale table.
    const QString before_plugin = table->item(0, on_code)->text();
    window->get_xml_file();
    press("import_xml_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    checkQualityTableMatchesTheDatabase();
    QVERIFY(table->item(0, on_code)->text() != before_plugin);  // the plug-in file names the source files
}

void VelmorGUITest::sessionQualitySortsNumericallyAndSaysWhyAValueIsFlagged() {
    // The three rows are built so that sorting by number and by text disagree: the ids are 9, 10
    // and 100, and the samples 100, 9 and 0. This one also has a low rate, valid share and
    // accuracy, each of which should be flagged.
    quality::SessionQuality low;  // flagged three times
    low.session_id = 9;
    low.participant_id = "P2";
    low.samples = 100;
    low.rate_hz = 200.0;  // a third of the samples lost
    low.regular_rate_hz = 300.0;
    low.valid_share = 0.5;
    low.accuracy_px = 80.25;
    quality::SessionQuality good;
    good.session_id = 10;
    good.participant_id = "P10";
    good.samples = 9;
    good.valid_share = 0.95;
    good.accuracy_px = 12.5;
    quality::SessionQuality empty;  // a session without samples: every other cell empty
    empty.session_id = 100;
    // Handed straight to the tab, so the values can be chosen freely without a database that
    // produces them.
    window->database_setup->show_session_quality({low, good, empty});

    auto* table = child<QTableWidget>("session_quality_table");
    auto sessions = [table] {
        QStringList ids;
        for (int r = 0; r < table->rowCount(); ++r) ids << table->item(r, 0)->text();
        return ids;
    };
    QCOMPARE(sessions(), (QStringList{"9", "10", "100"}));  // unsorted until a head is clicked
    const int samples = static_cast<int>(quality::Column::samples);
    const int valid = static_cast<int>(quality::Column::valid_share);
    const int accuracy = static_cast<int>(quality::Column::accuracy_px);
    QHeaderView* heads = table->horizontalHeader();
    // A real click in the middle of the head, given in the viewport's coordinates, so that the
    // header's own handling is tested and not just sortByColumn.
    QTest::mouseClick(heads->viewport(), Qt::LeftButton, {},
                      QPoint(heads->sectionViewportPosition(samples) + heads->sectionSize(samples) / 2, heads->height() / 2));
    QCOMPARE(heads->sortIndicatorSection(), samples);
    // Which direction the first click gives is left open; the rows just have to agree with the
    // direction the arrow shows.
    const Qt::SortOrder first = heads->sortIndicatorOrder();
    QCOMPARE(sessions(), first == Qt::AscendingOrder ? (QStringList{"100", "10", "9"}) : (QStringList{"9", "10", "100"}));

    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList sessions;
    };
    // Each case gives a column, a direction and the resulting session ids. For valid_share the
    // values are empty, 0.5 and 0.95, so the order is 100, 9, 10; as texts, "P10" comes before
    // "P2".
    for (const Case& c : {Case{0, Qt::AscendingOrder, {"9", "10", "100"}},       // numbers, not "10" < "100" < "9"
                          Case{0, Qt::DescendingOrder, {"100", "10", "9"}},
                          Case{samples, Qt::AscendingOrder, {"100", "10", "9"}},  // 0 < 9 < 100
                          Case{valid, Qt::AscendingOrder, {"100", "9", "10"}},    // the empty cell first
                          Case{1, Qt::AscendingOrder, {"100", "10", "9"}}}) {     // participants by their text
        table->sortByColumn(c.column, c.order);
        QCOMPARE(sessions(), c.sessions);
    }

    // The sort stays while new rows arrive.
    window->database_setup->show_session_quality({good, empty, low});
    QCOMPARE(sessions(), (QStringList{"100", "10", "9"}));
    // Puts session 9, the flagged one, into row 0 and session 10 into row 1, which the checks
    // below rely on.
    table->sortByColumn(0, Qt::AscendingOrder);

    // The flagged values carry a sign (not a colour alone), the reason as tooltip and for
    // assistive technology; the cell text stays the value as the command line prints it.
    std::map<int, QString> reasons;
    // Collects the reasons by column; should a column be flagged twice, its texts are joined, just
    // as the tooltip is expected to hold them.
    for (const quality::Flag& flag : quality::flags(low)) reasons[static_cast<int>(flag.column)] += QString::fromStdString(flag.reason);
    QCOMPARE(reasons.size(), std::size_t{3});
    QVERIFY(reasons.count(valid) == 1 && reasons.count(accuracy) == 1 &&
            reasons.count(static_cast<int>(quality::Column::rate_hz)) == 1);
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem* flagged = table->item(0, c);
        // Table columns and kColumns share one order, so the column number serves as index for
        // both.
        QCOMPARE(flagged->text(), QString::fromStdString(quality::cellText(low, quality::kColumns[static_cast<std::size_t>(c)])));
        const auto reason = reasons.find(c);
        QCOMPARE(flagged->toolTip(), reason == reasons.end() ? QString() : reason->second);
        QCOMPARE(!flagged->icon().isNull(), reason != reasons.end());
        if (reason != reasons.end()) {
            QCOMPARE(flagged->data(Qt::AccessibleDescriptionRole).toString(), reason->second);
            // The accessible text starts with the value itself and a comma, so that a listener
            // hears the number first and then that something is noted about it.
            QVERIFY(flagged->data(Qt::AccessibleTextRole).toString().startsWith(flagged->text() + QStringLiteral(",")));
        }
        // The unflagged row has neither a tooltip nor an icon in any column, so a mark cannot have
        // been set for the whole table or left in the wrong row.
        QVERIFY(table->item(1, c)->toolTip().isEmpty());
        QVERIFY(table->item(1, c)->icon().isNull());
    }
    QCOMPARE(table->item(0, valid)->text(), QStringLiteral("0.5000"));
    // The reason states the limit, 0.8, that the share of 0.5 falls below.
    QVERIFY(reasons.at(valid).contains(QStringLiteral("0.8")));
}

void VelmorGUITest::readingMeasuresThroughTheWindow() {
    const QString archive = QStringLiteral(VELMOR_SHARED_DATA "/srcml/archive-small.xml");
    if (!QFile::exists(archive)) QSKIP("the shared srcML archives are absent");
    const std::string db = sampleStudy();
    const std::string out = dir->file("measures");
    std::filesystem::create_directory(out);
    // The archive is chosen twice, once on the Token Analysis tab for the tokens and once on the
    // measures tab for the tables.
    files = {archive, archive};
    window->get_srcml_file();
    window->tab<MeasuresTab>()->measures_browse();
    // The archive alone is not enough; the button also needs the output folder chosen next.
    QVERIFY(!button("write_measures_button")->isEnabled());
    folders = {QString::fromStdString(out)};
    window->tab<MeasuresTab>()->measures_output_dir();
    QVERIFY(button("write_measures_button")->isEnabled());
    // The order matters: tokens are identified first, then two runs are written with different
    // filters, and the measures read both. Two runs are also the least that can show a sort.
    press("identify_token_button");
    press("generate_fixation_button");
    chooseFilter(QStringLiteral("IDT"));
    press("generate_fixation_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));

    // Emptied so that the texts searched for below can only come from the command that follows.
    statuses.clear();
    press("write_measures_button");
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes[0].text));
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    QVERIFY(std::filesystem::exists(out + "/aoi_measures.csv"));
    QVERIFY(std::filesystem::exists(out + "/run_measures.csv"));
    // Busy for each run, by its id.
    const auto runs = rows(db, "SELECT fixation_run_id FROM fixation_run ORDER BY fixation_run_id");
    QCOMPARE(runs.size(), std::size_t{2});
    // Each run has to be announced by its id, so that a long command shows how far it has come.
    for (const auto& run : runs) {
        const QString text = QStringLiteral("Reading measures for run ") + QString::number(std::get<std::int64_t>(run[0]));
        QVERIFY2(std::find(statuses.begin(), statuses.end(), text) != statuses.end(), qPrintable(text));
    }

    // The table holds the run rows as run_measures.csv has them.
    const std::string again = dir->file("again");
    std::filesystem::create_directory(again);
    // The expected rows come from running the command once more. It writes to another folder,
    // since it refuses to replace tables that exist.
    const auto result = commands::writeReadingMeasures(dir->folder(), "study.db3", archive.toStdString(), again, Progress{});
    std::vector<std::vector<QString>> expected;
    for (const auto& run : result.run_rows) {
        auto& line = expected.emplace_back();
        for (const std::string& cell : measures::runCells(run)) line.push_back(QString::fromStdString(cell));
    }
    auto* table = child<QTableWidget>("run_measures_table");
    QCOMPARE(table->columnCount(), static_cast<int>(measures::runColumns().size()));
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("filter"));
    // Both sides are texts here, so a number formatted differently in the window than in the CSV
    // file counts as an error.
    QCOMPARE(shownCells(table), expected);
    QVERIFY(expected[0][4].toInt() > 0);  // fixations of the first run
    QVERIFY(child<QLabel>("measures_summary_label")->text().startsWith(QStringLiteral("Reading measures of 2 fixation runs")));
    // The runs were listed by ascending id, so sorting the first column downwards must bring the
    // second one to the top.
    table->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(table->item(0, 0)->text(), expected[1][0]);

    // Written tables are never replaced: the second press is refused, naming the file.
    press("write_measures_button");
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("Write Reading Measures"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("_measures.csv")), qPrintable(boxes[0].text));
    // The refused command must not clear the table: the rows of the successful one still show.
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(statusText(), QStringLiteral("Ready"));
}

// Compare Runs writes the same tables as velmor-cli compare, with the groups file chosen and
// without it once cleared; what the command passed over is told in a box.
void VelmorGUITest::compareRunsThroughTheWindow() {
    const test::CompareStudy study(*dir);
    chooseDatabase(study.db_name);
    const std::string out = dir->file("compare");
    std::filesystem::create_directory(out);
    const std::string groups = dir->file("groups.csv");
    test::writeFile(groups, test::kCompareGroupsCsv);
    auto* tab = window->tab<MeasuresTab>();
    // The queue holds the archive and then the groups file, in the order in which the two choosers
    // are opened.
    files = {QString::fromStdString(study.archive), QString::fromStdString(groups)};
    tab->measures_browse();
    QVERIFY(!button("compare_runs_button")->isEnabled());
    folders = {QString::fromStdString(out)};
    tab->measures_output_dir();
    // Archive and output folder suffice. The groups file is optional, and its clear button has
    // nothing to do until one is chosen.
    QVERIFY(button("compare_runs_button")->isEnabled());
    QVERIFY(!button("measures_clear_groups_button")->isEnabled());
    QCOMPARE(child<QLabel>("measures_groups_label")->text(), QStringLiteral("None"));
    tab->measures_groups_browse();
    QCOMPARE(child<QLabel>("measures_groups_label")->text(), QString::fromStdString(groups));
    QVERIFY(button("measures_clear_groups_button")->isEnabled());

    statuses.clear();
    press("compare_runs_button");
    QCOMPARE(statusText(), QStringLiteral("Ready"));
    // The comparison succeeds and still shows one box: the groups file names a participant, P9,
    // whom the study does not have. The user is told, because a misspelt name would otherwise just
    // be missing from its group.
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].title, QStringLiteral("Compare Runs"));
    QVERIFY2(boxes[0].text.contains(QStringLiteral("\"P9\" is not in the study")), qPrintable(boxes[0].text));
    QVERIFY(std::find(statuses.begin(), statuses.end(), QStringLiteral("Comparing run 20")) != statuses.end());
    const QString summary = child<QLabel>("measures_summary_label")->text();
    QVERIFY2(summary.startsWith(QStringLiteral("Comparison of 3 fixation runs on 2 files: ")), qPrintable(summary));
    QVERIFY(summary.contains(QString::fromStdString(out + "/group_measures.csv")));

    // The command line writes the same tables.
    const std::string cli_out = dir->file("cli");
    // Runs on the same study with the same groups file but into a folder of its own, so that both
    // sets of files exist side by side.
    QCOMPARE(test::runCli({"compare", study.db_folder + study.db_name, study.archive, cli_out, "--groups", groups}).code,
             0);
    // Compared byte for byte, including the HTML page, so nothing in these files may depend on the
    // time or on the folder they are written to.
    for (const char* name : {"order_measures.csv", "run_similarity.csv", "category_transitions.csv",
                             "group_measures.csv", "compare.html"})
        QVERIFY2(test::readFile(out + "/" + name) == test::readFile(cli_out + "/" + name), name);

    // Without the groups file, no group table.
    press("measures_clear_groups_button");
    QCOMPARE(child<QLabel>("measures_groups_label")->text(), QStringLiteral("None"));
    QVERIFY(!button("measures_clear_groups_button")->isEnabled());
    // A new folder, because the first one already holds a group_measures.csv and its absence could
    // not be tested there.
    const std::string plain = dir->file("plain");
    std::filesystem::create_directory(plain);
    folders = {QString::fromStdString(plain)};
    tab->measures_output_dir();
    boxes.clear();
    press("compare_runs_button");
    // With the groups file cleared there is no unknown participant left to report.
    QVERIFY(boxes.empty());
    QVERIFY(std::filesystem::exists(plain + "/order_measures.csv"));
    QVERIFY(!std::filesystem::exists(plain + "/group_measures.csv"));
}

void VelmorGUITest::everyControlHasAnAccessibleName() {
    // Opened so that the controls of the dialog are checked along with those of the tabs.
    window->load_db_window();
    const QList<QWidget*> parts{window->database_setup, window->tab_setup,    window->tab_token,
                                window->tab_fixation,   window->tab_export,   window->tab<MeasuresTab>(),
                                window->status_frame,   window->findChild<DatabaseWindow*>()};
    int controls = 0;
    for (QWidget* part : parts) {
        for (QWidget* w : part->findChildren<QWidget*>()) {
            // Covers buttons, text fields, combo boxes, progress bars and tables. Other widgets,
            // labels among them, are passed over here; the changing labels are checked further
            // down.
            if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w) &&
                !qobject_cast<QProgressBar*>(w) && !qobject_cast<QTableWidget*>(w))
                continue;
            ++controls;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a != nullptr);
            QVERIFY2(!a->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(w->objectName()));
        }
    }
    // The exact number shows that the search really reached the widgets, and it makes anyone who
    // adds or removes a control come here and check its name.
    QCOMPARE(controls, 41);  // the two tables count with their corner buttons
    // The name is the text of the visible label without its colon.
    QCOMPARE(QAccessible::queryAccessibleInterface(child<QLineEdit>("fixation_field_ivt_duration"))->text(QAccessible::Name),
             QStringLiteral("Duration (milliseconds)"));

    // Labels whose text changes are read by their text and described, never renamed.
    window->update_label(QStringLiteral("/study/"), QStringLiteral("s1.db3"));
    // These labels show results and choices. With an accessible name of their own they would be
    // announced by that fixed name instead of their current text, so what they are for goes into
    // the description.
    for (const char* name : {"status", "database_label", "files_label", "xml_file_label", "srcml_file_label",
                             "export_token_srcml_label", "token_highlighting_export_directory_label",
                             "measures_srcml_label", "measures_directory_label", "measures_summary_label",
                             "measures_groups_label",
                             "fixation_summary"}) {
        auto* label = child<QLabel>(name);
        QVERIFY2(label->accessibleName().isEmpty(), name);
        QVERIFY2(!label->accessibleDescription().isEmpty(), name);
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), label->text());
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(child<QLabel>("database_label"))->text(QAccessible::Name),
             QStringLiteral("/study/s1.db3"));
    // The correction's line lies in its group, whose title names it while it is empty; once it
    // has a text, it is read by that text.
    auto* correction_line = child<QLabel>("correction_summary");
    QVERIFY(correction_line->accessibleName().isEmpty());
    QVERIFY(!correction_line->accessibleDescription().isEmpty());
    // Set directly, because a real correction would need a study; what matters here is that the
    // text takes over as soon as there is one.
    correction_line->setText(QStringLiteral("Run 1 corrected as run 2: 7 fixations"));
    QCOMPARE(QAccessible::queryAccessibleInterface(correction_line)->text(QAccessible::Name), correction_line->text());
}

void VelmorGUITest::tabOrderFollowsTheLayout() {
    // The list below contains enabled widgets only, so each tab first gets the choices that enable
    // its buttons.
    window->update_label(QStringLiteral("/study/"), QStringLiteral("s1.db3"));
    // Used in the order of the calls below: one XML file, then the archive for tokens, for the
    // export and for the measures. The two folders go to the export and the measures in the same
    // way.
    files = {QStringLiteral("/study/s1_core.xml"), QStringLiteral("/study/gson.xml"), QStringLiteral("/study/gson.xml"),
             QStringLiteral("/study/gson.xml")};
    folders = {QStringLiteral("/study/pages"), QStringLiteral("/study/measures")};
    window->get_xml_file();
    window->get_srcml_file();
    window->fixation_highlight_browse();
    window->fixation_highlight_output_dir();
    window->tab<MeasuresTab>()->measures_browse();
    window->tab<MeasuresTab>()->measures_output_dir();

    // The focusable widgets of a tab in the order Tab visits them.
    auto chain = [](QWidget* tab) {
        QStringList names;
        // The focus chain is a ring through the whole window. The walk starts at the tab and goes
        // on until it is back there, keeping the enabled widgets inside the tab that accept Tab.
        // isVisibleTo leaves out the fields of a hidden filter group but still works for a tab
        // that is not in front.
        QWidget* w = tab;
        do {
            w = w->nextInFocusChain();
            if (tab->isAncestorOf(w) && w->isVisibleTo(tab) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                names << w->objectName();
        } while (w != tab);
        return names;
    };
    QCOMPARE(chain(window->database_setup),
             (QStringList{"create_database_button", "browse_database_button", "load_database_button",
                          "session_quality_table"}));
    QCOMPARE(chain(window->tab_setup),
             (QStringList{"browse_xml_button", "import_xml_button", "convert_recording_button"}));
    QCOMPARE(chain(window->tab_token),
             (QStringList{"browse_srcml_button", "identify_token_button", "token_analysis_overwrite"}));
    QCOMPARE(chain(window->tab_fixation),
             (QStringList{"fixation_algorithm_menu", "fixation_field_basic_window_size", "fixation_field_basic_radius",
                          "fixation_field_basic_peak", "fixation_field_max_gap", "generate_fixation_button",
                          "correction_offset", "correction_snap", "correction_tab_width", "correct_fixation_button"}));
    // Switching the filter exchanges the fields of the group and nothing else: those of IDT take
    // the place between the menu and the gap field where those of BASIC were.
    chooseFilter(QStringLiteral("IDT"));
    QCOMPARE(chain(window->tab_fixation),
             (QStringList{"fixation_algorithm_menu", "fixation_field_idt_duration_window", "fixation_field_idt_dispersion",
                          "fixation_field_max_gap", "generate_fixation_button", "correction_offset", "correction_snap",
                          "correction_tab_width", "correct_fixation_button"}));
    QCOMPARE(chain(window->tab_export), (QStringList{"export_browse_srcml_button", "export_browse_output_button",
                                                     "export_token_button", "export_heat_button"}));
    // The button that clears the groups file is missing from this list, because no such file was
    // chosen and it is disabled.
    QCOMPARE(chain(window->tab<MeasuresTab>()),
             (QStringList{"measures_browse_srcml_button", "measures_browse_output_button", "measures_browse_groups_button",
                          "write_measures_button", "compare_runs_button", "run_measures_table"}));
}

void VelmorGUITest::iconIsOursAndOptional() {
    // The built icon beside the program holds several sizes.
    QImageReader reader(QStringLiteral(VELMOR_PROGRAM_DIR "/icon.ico"));
    // An icon file can hold several images. At least three are asked for, so that the icon need
    // not be scaled from a single size; the error text helps when the file cannot be read at all.
    QVERIFY2(reader.imageCount() >= 3, qPrintable(reader.errorString()));
    QVERIFY(!reader.read().isNull());
    // This test program's folder holds none: the window starts all the same.
    QVERIFY(program_icon().isNull());
    // A missing icon is no error: program_icon() gives a null icon, and the window opened by
    // init() shows regardless.
    QVERIFY(window->isVisible());
}

}  // namespace velmor::gui

// Supplies main() with a QApplication, which widgets need, and runs the private slots of the class
// as tests; those whose name ends in _data deliver rows to the test of the same name.
QTEST_MAIN(velmor::gui::VelmorGUITest)
#include "gui_test.moc"
