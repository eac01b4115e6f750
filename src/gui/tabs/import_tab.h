// The Import XML tab: choose one session file of the tracker core or of the IDE plug-in
// and import it into the chosen study database.
#pragma once

#include "convert/convert.h"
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
    // "Convert Recording...": asks for a recording of another eye tracker, its layout, the
    // session number and (unless the Token Analysis tab has one) the srcML archive, then
    // converts it beside the recording and imports the two session files, on a worker thread.
    void convert_recording_click();

private:
    friend class VelmorGUITest;

    // The import, on the worker thread: a refusal shows in an "XML Import Error" box; the
    // file list is rebuilt either way.
    void import_xml_data(const ChosenDatabase& db, const std::string& xml_path, const std::string& xml_name);

    // The conversion and the import of its two files, on the worker thread.
    void convert_recording(const ChosenDatabase& db, const convert::ConvertOptions& options, const std::string& archive);

    QString xml_file_path = QStringLiteral("./");
    QString xml_file_name;
    QLabel* xml_file_label = nullptr;
    QPushButton* import_xml_button = nullptr;
};

}  // namespace velmor::gui
