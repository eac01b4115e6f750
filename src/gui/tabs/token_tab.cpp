/*
 * Lets the user choose a srcML archive and runs the token mapping on it. Choosing stores folder
 * and name and enables the start button. The click then collects the database, the archive path
 * and the overwrite flag on the window thread and hands copies to the command runner, whose job
 * does the mapping and adds a note when viewed files had no unit.
 */
#include "tabs/token_tab.h"

#include "commands/commands.h"
#include "gui.h"
#include "platform.h"
#include "widgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace velmor::gui {

TokenTab::TokenTab(VelmorGUI& owner, QWidget* parent)
    : Tab(owner, parent, "tab_token", QStringLiteral("Token Analysis")) {
    add_button(QStringLiteral("Browse for srcML Archive"), "browse_srcml_button", 1, [this] { get_srcml_file(); });
    srcml_file_label = add_value_row(QStringLiteral("srcML File: "), 2, "srcml_file_label",
                                     QStringLiteral("Path of the chosen srcML archive"));
    identify_token_button =
        add_button(QStringLiteral("Identify Tokens"), "identify_token_button", 3, [this] { source_token_click(); });
    // Stays off until choose_file has stored a name, because source_token_click joins folder and
    // name without checking for an empty one.
    identify_token_button->setEnabled(false);
    token_analysis_overwrite = new QCheckBox(QStringLiteral("overwrite existing data"), this);
    token_analysis_overwrite->setObjectName(QStringLiteral("token_analysis_overwrite"));
    grid->addWidget(token_analysis_overwrite, 3, 2, 1, 2, kWest);
    stretch_after(3, 3);
}

void TokenTab::get_srcml_file() {
    choose_file(&gui, QStringLiteral("Browse for srcML Archive"), kSrcmlFilters, srcml_file_path, srcml_file_name,
                srcml_file_label, identify_token_button);
}

std::string TokenTab::chosen_archive() const {
    // The folder starts as "./", so only the name tells whether an archive was chosen.
    if (srcml_file_name.isEmpty()) return {};
    return platform::joinPath(to_std(srcml_file_path), to_std(srcml_file_name));
}

void TokenTab::source_token_click() {
    const QString title = QStringLiteral("Identify Tokens");
    const auto db = gui.database_for_command(title);
    if (!db) return;
    // The job gets its inputs by value: widgets may be read only on the window thread, and a later
    // choice must not change a running job. The tab itself is captured as a pointer and has to
    // outlive the job.
    gui.commands().start(title,
                         QStringLiteral("The source files mapped before the failure keep their results; the step "
                                        "that failed was rolled back."),
                         [this, db = *db, archive = platform::joinPath(to_std(srcml_file_path), to_std(srcml_file_name)),
                          overwrite = token_analysis_overwrite->isChecked()] {
                             identify_source_tokens(db, archive, overwrite);
                         });
}

void TokenTab::identify_source_tokens(const ChosenDatabase& db, const std::string& archive, bool overwrite) {
    CommandRunner& runner = gui.commands();
    const auto result = commands::identifyTokens(db.folder, db.name, archive, overwrite, runner.progress());
    // With 3 files mapped and 1 not found, the note begins "1 of the 4 viewed source files".
    if (result.files_not_found > 0) {
        runner.note(platform::intToText(static_cast<std::int64_t>(result.files_not_found)) + " of the " +
                    platform::intToText(static_cast<std::int64_t>(result.files_mapped + result.files_not_found)) +
                    " viewed source files have no unit in " + archive + "; their gazes were passed over and keep no token.");
    }
}

}  // namespace velmor::gui
