// Walks the window through the sample study and saves a picture of each tab, of the
// Create Database dialog and of the window busy with a command:
//   velmor-screenshot-tour OUTPUT_DIR [WIDTHxHEIGHT]
// `make screenshots` runs it under xvfb-run. The choosers and message boxes are answered
// by the tour itself; the study lives in a scratch folder that it removes at the end.
#include "database_window.h"
#include "dialogs.h"
#include "gui.h"
#include "tabs/measures_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <deque>

using velmor::gui::DatabaseWindow;
using velmor::gui::MeasuresTab;
using velmor::gui::VelmorGUI;

namespace {

QString output_dir;
bool failed = false;

void save(QWidget* widget, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = output_dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        failed = true;
    } else {
        std::printf("%s\n", qPrintable(path));
    }
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmor-screenshot-tour OUTPUT_DIR [WIDTHxHEIGHT]\n");
        return 2;
    }
    output_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output_dir);
    // The study lies in a folder of fixed name, so that the pictures show the same paths
    // on every machine: copies of the sample sessions, and the srcML archive linked in.
    const QString folder = QDir::tempPath() + QStringLiteral("/velmor-sample-study");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/sessions"));
    QDir().mkpath(folder + QStringLiteral("/pages"));
    QDir().mkpath(folder + QStringLiteral("/measures"));
    const QString study = folder + QStringLiteral("/sessions/");
    for (const char* name : {"s1_core.xml", "s1_plugin.xml"})
        QFile::copy(QStringLiteral(VELMOR_TEST_DATA "/sample_study/") + QLatin1String(name), study + QLatin1String(name));
    const QString archive = folder + QStringLiteral("/gson.xml");
    QFile::link(QStringLiteral(VELMOR_SHARED_DATA "/srcml/archive-small.xml"), archive);
    struct Cleanup {
        QString folder;
        ~Cleanup() { QDir(folder).removeRecursively(); }
    } cleanup{folder};

    // The tour answers every chooser in turn; the busy picture is taken while the window
    // shows the refusal of a file imported twice, which it does in the middle of the command.
    std::deque<QString> files{study + QStringLiteral("s1_core.xml"), study + QStringLiteral("s1_plugin.xml"),
                              study + QStringLiteral("s1_core.xml"), archive, archive, archive};
    VelmorGUI window;
    auto& d = velmor::gui::dialogs();
    d.open_file = [&](QWidget*, const QString&, const QString&) {
        const QString next = files.empty() ? QString() : files.front();
        if (!files.empty()) files.pop_front();
        return next;
    };
    std::deque<QString> folders{folder, folder + QStringLiteral("/pages"), folder + QStringLiteral("/measures")};
    d.choose_folder = [&](QWidget*, const QString&) {
        const QString next = folders.empty() ? QString() : folders.front();
        if (!folders.empty()) folders.pop_front();
        return next;
    };
    d.error_box = [&](QWidget*, const QString& title, const QString& text) {
        if (title == QLatin1String("XML Import Error")) {
            save(&window, QStringLiteral("busy"));
        } else {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
            failed = true;
        }
    };
    d.note_box = [](QWidget*, const QString&, const QString&) {};
    d.ask = [](QWidget*, const QString&, const QString&) { return true; };

    window.show();
    if (argc > 2) {
        const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
        if (size.size() == 2) window.resize(size[0].toInt(), size[1].toInt());
    }
    settle();
    auto* notebook = window.findChild<QTabWidget*>(QStringLiteral("notebook"));
    auto click = [&](const char* name) {
        auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
        if (button == nullptr || !button->isEnabled()) {
            std::fprintf(stderr, "no enabled button %s\n", name);
            failed = true;
            return;
        }
        button->click();
        window.wait_for_command();
        settle();
    };

    // Database tab: name a new database in the dialog, load it.
    window.load_db_window();
    settle();
    auto* dialog = window.findChild<DatabaseWindow*>();
    dialog->findChild<QLineEdit*>(QStringLiteral("database_filename"))->setText(QStringLiteral("study"));
    dialog->findChild<QAbstractButton*>(QStringLiteral("browse_folder_button"))->click();
    settle();
    save(dialog, QStringLiteral("create-database"));
    dialog->findChild<QPushButton*>(QStringLiteral("done_button"))->click();
    settle();
    click("load_database_button");

    // Import XML tab: the core and the plug-in file of the session, then the core file again.
    notebook->setCurrentIndex(1);
    settle();
    for (int i = 0; i < 2; ++i) {
        window.get_xml_file();
        click("import_xml_button");
    }
    save(&window, QStringLiteral("import-xml"));
    window.get_xml_file();
    click("import_xml_button");

    notebook->setCurrentIndex(0);
    settle();
    save(&window, QStringLiteral("database"));

    notebook->setCurrentIndex(2);
    window.get_srcml_file();
    settle();
    save(&window, QStringLiteral("token-analysis"));
    click("identify_token_button");

    notebook->setCurrentIndex(3);
    settle();
    click("generate_fixation_button");
    save(&window, QStringLiteral("fixation"));
    auto* menu = window.findChild<QComboBox*>(QStringLiteral("fixation_algorithm_menu"));
    menu->setCurrentIndex(2);
    emit menu->activated(2);
    settle();
    save(&window, QStringLiteral("fixation-ivt"));
    click("generate_fixation_button");

    notebook->setCurrentIndex(4);
    window.fixation_highlight_browse();
    window.fixation_highlight_output_dir();
    settle();
    save(&window, QStringLiteral("export"));

    // Reading Measures tab: the two fixation runs' measures, written and shown.
    notebook->setCurrentIndex(5);
    window.tab<MeasuresTab>()->measures_browse();
    window.tab<MeasuresTab>()->measures_output_dir();
    settle();
    click("write_measures_button");
    save(&window, QStringLiteral("reading-measures"));

    return failed ? 1 : 0;
}
