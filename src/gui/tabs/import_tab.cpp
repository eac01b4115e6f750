/*
 * Brings session data into the chosen study database, either from one picked XML file or from a
 * recording that is first converted into two such files. The click handlers ask their questions on
 * the window thread, give up quietly when a dialog is cancelled, and start a job with copies of
 * the answers. The jobs import on the worker thread and send error boxes back to the window
 * thread. Both finish by reloading the file list and the session quality, even after a refused
 * file.
 */
#include "tabs/import_tab.h"

#include "commands/commands.h"
#include "dialogs.h"
#include "platform.h"
#include "gui.h"
#include "widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace velmor::gui {

ImportTab::ImportTab(VelmorGUI& owner, QWidget* parent) : Tab(owner, parent, "tab_setup", QStringLiteral("Import XML")) {
    add_button(QStringLiteral("Browse for Velmor XML"), "browse_xml_button", 1, [this] { get_xml_file(); });
    xml_file_label = add_value_row(QStringLiteral("Velmor XML File:"), 2, "xml_file_label",
                                   QStringLiteral("Path of the chosen session file"));
    import_xml_button =
        add_button(QStringLiteral("Import XML Data"), "import_xml_button", 3, [this] { import_xml_data_click(); });
    // Disabled while no file is chosen; get_xml_file hands the button to choose_file together with
    // the label.
    import_xml_button->setEnabled(false);
    add_button(QStringLiteral("Convert Recording..."), "convert_recording_button", 4, [this] { convert_recording_click(); });
    stretch_after(4, 2);
}

void ImportTab::get_xml_file() {
    choose_file(&gui, QStringLiteral("Browse for Velmor XML"), kXmlFilters, xml_file_path, xml_file_name,
                xml_file_label, import_xml_button);
}

void ImportTab::import_xml_data_click() {
    const QString title = QStringLiteral("Import XML Data");
    const auto db = gui.database_for_command(title);
    if (!db) return;
    // Path and name are copied as they stand at the click, so picking another file meanwhile does
    // not change the running import.
    gui.commands().start(
        title, QStringLiteral("Nothing of the file was written: the study database is as it was before."),
        [this, db = *db, path = to_std(xml_file_path), name = to_std(xml_file_name)] { import_xml_data(db, path, name); });
}

void ImportTab::import_xml_data(const ChosenDatabase& db, const std::string& xml_path, const std::string& xml_name) {
    CommandRunner& runner = gui.commands();
    const auto refusal = commands::importXmlData(db.folder, db.name, xml_path, xml_name, runner.progress());
    // A refusal is a message, not an exception, so the function goes on to the reload below after
    // showing it.
    if (refusal) {
        runner.on_window_thread(
            [&] { dialogs().error_box(&gui, QStringLiteral("XML Import Error"), to_qt(*refusal)); });
    }
    gui.show_loaded_files(commands::loadDatabase(db.folder, db.name));
    gui.show_session_quality(commands::sessionQuality(db.folder, db.name, runner.progress()));
}

// Asks for the database, recording, layout, session number and, if needed, the archive, in that
// order. Cancelling at one of these steps leaves nothing started.
void ImportTab::convert_recording_click() {
    const QString title = QStringLiteral("Convert Recording");
    const auto db = gui.database_for_command(title);
    if (!db) return;
    const QString recording = dialogs().open_file(
        &gui, QStringLiteral("Choose the Recording"),
        QStringLiteral("Recordings (*.txt *.tsv *.asc *.csv);;All files (*)"));
    if (recording.isEmpty()) return;
    const QString layout = dialogs().open_file(&gui, QStringLiteral("Choose the Layout of the Code on Screen"),
                                               QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (layout.isEmpty()) return;
    const auto session = dialogs().ask_number(&gui, title, QStringLiteral("Session number (one not yet in the study):"), 1,
                                              1, static_cast<int>(convert::kMaxSession));
    if (!session) return;
    // An archive already chosen in the window is reused without asking; the dialog opens just when
    // there is none.
    std::string archive = gui.srcml_archive();
    if (archive.empty()) {
        archive = to_std(dialogs().open_file(&gui, QStringLiteral("Choose the srcML Archive of the Code"), kXmlFilters));
        if (archive.empty()) return;
    }
    convert::ConvertOptions options;
    options.recording = to_std(recording);
    options.layout = to_std(layout);
    // The converted files go beside the recording. An empty folder part becomes "./", the working
    // directory.
    options.out_dir = platform::splitAtLastSlash(options.recording).first;
    if (options.out_dir.empty()) options.out_dir = "./";
    options.session = *session;
    gui.commands().start(title, QStringLiteral("Nothing of the recording was imported: the study database is as it was before."),
                         [this, db = *db, options, archive] { convert_recording(db, options, archive); });
}

void ImportTab::convert_recording(const ChosenDatabase& db, const convert::ConvertOptions& options,
                                  const std::string& archive) {
    CommandRunner& runner = gui.commands();
    // Comes ahead of the conversion, so a failure here ends the job before convertRecording has
    // begun.
    commands::requireNewSession(db.folder, db.name, options.session);
    const convert::ConvertResult result = commands::convertRecording(options, archive, runner.progress());
    // The plug-in file only after its core file: its event ids are the session's.
    for (const std::string& file : {result.core_file, result.plugin_file}) {
        // One file is passed per call, so the result list is read at index 0.
        const auto outcome = commands::importXmlFiles(db.folder, db.name, {file}, runner.progress()).at(0);
        if (outcome.status == commands::FileImportResult::Status::Imported) continue;
        // A core file that was not imported ends the loop, and the plug-in file that depends on it
        // is not tried.
        runner.on_window_thread(
            [&] { dialogs().error_box(&gui, QStringLiteral("XML Import Error"), to_qt(outcome.message)); });
        break;
    }
    // Runs after the break as well, since the core file may be in the database although the
    // plug-in file was refused.
    gui.show_loaded_files(commands::loadDatabase(db.folder, db.name));
    gui.show_session_quality(commands::sessionQuality(db.folder, db.name, runner.progress()));
}

}  // namespace velmor::gui
