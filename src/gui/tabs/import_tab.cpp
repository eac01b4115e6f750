#include "tabs/import_tab.h"

#include "commands/commands.h"
#include "dialogs.h"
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
    import_xml_button->setEnabled(false);
    stretch_after(3, 2);
}

void ImportTab::get_xml_file() {
    choose_file(&gui, QStringLiteral("Browse for Velmor XML"), kXmlFilters, xml_file_path, xml_file_name,
                xml_file_label, import_xml_button);
}

void ImportTab::import_xml_data_click() {
    const QString title = QStringLiteral("Import XML Data");
    const auto db = gui.database_for_command(title);
    if (!db) return;
    gui.commands().start(
        title, QStringLiteral("Nothing of the file was written: the study database is as it was before."),
        [this, db = *db, path = to_std(xml_file_path), name = to_std(xml_file_name)] { import_xml_data(db, path, name); });
}

void ImportTab::import_xml_data(const ChosenDatabase& db, const std::string& xml_path, const std::string& xml_name) {
    CommandRunner& runner = gui.commands();
    const auto refusal = commands::importXmlData(db.folder, db.name, xml_path, xml_name, runner.progress());
    if (refusal) {
        runner.on_window_thread(
            [&] { dialogs().error_box(&gui, QStringLiteral("XML Import Error"), to_qt(*refusal)); });
    }
    gui.show_loaded_files(commands::loadDatabase(db.folder, db.name));
}

}  // namespace velmor::gui
