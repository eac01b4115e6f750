// The Import XML tab: choose one session file of the tracker core or of the IDE plug-in
// and import it into the chosen study database.
#pragma once

#include "tabs/tab.h"

#include <string>

class QLabel;
class QPushButton;

namespace velmor::gui {

struct ChosenDatabase;

class ImportTab : public Tab {
    Q_OBJECT

public:
    ImportTab(VelmorGUI& owner, QWidget* parent);

    // "Browse for Velmor XML": a chosen file is split into folder and name.
    void get_xml_file();
    // "Import XML Data": starts the import on a worker thread and returns at once.
    void import_xml_data_click();

private:
    friend class VelmorGUITest;

    // The import, on the worker thread: a refusal shows in an "XML Import Error" box; the
    // file list is rebuilt either way.
    void import_xml_data(const ChosenDatabase& db, const std::string& xml_path, const std::string& xml_name);

    QString xml_file_path = QStringLiteral("./");
    QString xml_file_name;
    QLabel* xml_file_label = nullptr;
    QPushButton* import_xml_button = nullptr;
};

}  // namespace velmor::gui
