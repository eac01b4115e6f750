// The Token Analysis tab: choose the srcML archive of the studied code and identify the
// syntax and the token under every gaze on a source file.
#pragma once

#include "tabs/tab.h"

#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace velmor::gui {

struct ChosenDatabase;

class TokenTab : public Tab {
    Q_OBJECT

public:
    TokenTab(VelmorGUI& owner, QWidget* parent);

    // "Browse for srcML Archive": a chosen archive is split into folder and name.
    void get_srcml_file();
    // "Identify Tokens": starts the mapping on a worker thread and returns at once.
    void source_token_click();
    // The chosen archive's path, or the empty text when none is chosen.
    std::string chosen_archive() const;

private:
    friend class VelmorGUITest;

    // The mapping, on the worker thread; the viewed files without a unit in the archive
    // are counted in a note.
    void identify_source_tokens(const ChosenDatabase& db, const std::string& archive, bool overwrite);

    QString srcml_file_path = QStringLiteral("./");
    QString srcml_file_name;
    QLabel* srcml_file_label = nullptr;
    QPushButton* identify_token_button = nullptr;
    QCheckBox* token_analysis_overwrite = nullptr;
};

}  // namespace velmor::gui
