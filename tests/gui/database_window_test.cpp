// The Create Database dialog: its extension rule, and what "Done", the folder chooser and
// closing hand to the main window.
#include "database_window.h"
#include "dialogs.h"
#include "gui.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <deque>
#include <memory>

namespace velmor::gui {

class DatabaseWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void theDialog();
    void doneHandsFolderAndNameToTheWindow();
    void doneWithoutBothChangesNothing_data();
    void doneWithoutBothChangesNothing();
    void cancelledChooserKeepsTheFolder();
    void closingChangesNothing();

private:
    // Opens a dialog as the main window's button does and returns the newest: children are listed
    // in the order they were added, so the last one found is the one just made. Gives nullptr when
    // none exists.
    DatabaseWindow* open() {
        window->load_db_window();
        const auto dialogs = window->findChildren<DatabaseWindow*>();
        return dialogs.isEmpty() ? nullptr : dialogs.last();
    }
    static QLineEdit* nameEntry(DatabaseWindow* d) { return d->findChild<QLineEdit*>(QStringLiteral("database_filename")); }
    static QAbstractButton* button(DatabaseWindow* d, const char* name) {
        return d->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    QString chosen() const { return window->findChild<QLabel*>(QStringLiteral("database_label"))->text(); }
    bool loadEnabled() const {
        return window->findChild<QAbstractButton*>(QStringLiteral("load_database_button"))->isEnabled();
    }

    std::unique_ptr<VelmorGUI> window;
    std::deque<QString> folders;
};

void DatabaseWindowTest::init() {
    folders.clear();
    // Answers come from the queue in turn. An empty queue gives an empty string, which is also how
    // a cancelled chooser answers.
    dialogs().choose_folder = [this](QWidget*, const QString&) {
        if (folders.empty()) return QString();
        QString f = folders.front();
        folders.pop_front();
        return f;
    };
    window = std::make_unique<VelmorGUI>();
    window->show();
}

void DatabaseWindowTest::cleanup() {
    // The window goes first, while the replaced chooser still stands. The choosers are shared by
    // the whole process and the replacement captures this object, so the system ones are put back
    // after each test.
    window.reset();
    dialogs() = systemDialogs();
}

void DatabaseWindowTest::theDialog() {
    DatabaseWindow* d = open();
    QVERIFY(d != nullptr);
    QCOMPARE(d->windowTitle(), QStringLiteral("Create Database"));
    QVERIFY(d->minimumWidth() >= 260 && d->minimumHeight() >= 125);
    QVERIFY(d->isVisible());
    QCOMPARE(d->windowModality(), Qt::NonModal);
    QVERIFY(window->isEnabled());
    // A second press opens a second, independent dialog.
    DatabaseWindow* second = open();
    QVERIFY(second != d);
    QCOMPARE(window->findChildren<DatabaseWindow*>().size(), 2);
}

void DatabaseWindowTest::doneHandsFolderAndNameToTheWindow() {
    // A QPointer becomes null when the dialog is deleted, so the test can wait for the deletion
    // without touching a dead object.
    QPointer<DatabaseWindow> d = open();
    folders = {QStringLiteral("/study")};
    button(d, "browse_folder_button")->click();
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("path_label"))->text(), QStringLiteral("/study"));
    nameEntry(d)->setText(QStringLiteral("s2"));
    button(d, "done_button")->click();
    // The typed name "s2" has no extension and gets ".db3".
    QCOMPARE(chosen(), QStringLiteral("/study/s2.db3"));
    QVERIFY(loadEnabled());
    // The deletion comes through the event loop, so it is awaited with events running rather than
    // checked at once.
    QTRY_VERIFY(d.isNull());  // closed, and gone
}

void DatabaseWindowTest::doneWithoutBothChangesNothing_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("no folder") << "" << "s2";
    QTest::newRow("no name") << "/study" << "";
}

void DatabaseWindowTest::doneWithoutBothChangesNothing() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QPointer<DatabaseWindow> d = open();
    // In the row without a folder the chooser is not opened at all, and the dialog keeps its
    // initial state.
    if (!folder.isEmpty()) {
        folders = {folder};
        button(d, "browse_folder_button")->click();
    }
    nameEntry(d)->setText(name);
    button(d, "done_button")->click();
    // "Done" closes an incomplete dialog too, but the main window must still have no database and
    // no way to load one.
    QCOMPARE(chosen(), QString());
    QVERIFY(!loadEnabled());
    QTRY_VERIFY(d.isNull());
}

void DatabaseWindowTest::cancelledChooserKeepsTheFolder() {
    DatabaseWindow* d = open();
    // The second answer is a cancelled chooser; the first folder has to survive it.
    folders = {QStringLiteral("/study"), QString()};
    button(d, "browse_folder_button")->click();
    button(d, "browse_folder_button")->click();
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("path_label"))->text(), QStringLiteral("/study"));
    nameEntry(d)->setText(QStringLiteral("s3.db"));
    button(d, "done_button")->click();
    // A name that already has an extension is taken as typed: "s3.db" does not become "s3.db.db3".
    QCOMPARE(chosen(), QStringLiteral("/study/s3.db"));
}

void DatabaseWindowTest::closingChangesNothing() {
    QPointer<DatabaseWindow> d = open();
    folders = {QStringLiteral("/study")};
    button(d, "browse_folder_button")->click();
    nameEntry(d)->setText(QStringLiteral("s2"));
    d->close();
    QTRY_VERIFY(d.isNull());
    QCOMPARE(chosen(), QString());
    QVERIFY(!loadEnabled());

    // The pointer is null from the first half and now follows a second dialog. Escape has to end
    // like close(): the dialog is deleted and the window learns nothing.
    d = open();
    nameEntry(d)->setText(QStringLiteral("s2"));
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(d.isNull());
    QCOMPARE(chosen(), QString());
}

}  // namespace velmor::gui

QTEST_MAIN(velmor::gui::DatabaseWindowTest)
#include "database_window_test.moc"
