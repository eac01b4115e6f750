// What the window's tabs, its frame and the Create Database dialog share: the spacing of
// their grids, labels that show a chosen path, fixed-width entries, file choosers whose
// choice fills a label, the program's icon, and the text conversions at the core's edge.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTableWidgetItem>

#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace velmor::gui {

// Every widget of a tab or dialog keeps 5 pixels of space on each side.
inline constexpr int kPad = 5;
// Widgets stick to the west side of their grid cell, centred vertically.
inline constexpr Qt::Alignment kWest = Qt::AlignLeft | Qt::AlignVCenter;

// A grid layout for `owner` with that space around its widgets.
QGridLayout* padded_grid(QWidget* owner);

// A fixed caption.
QLabel* make_caption(QWidget* parent, const QString& text);

// A label whose text changes (a chosen path, the status, the file list). Assistive
// technology reads its text; the description says what the text is.
QLabel* make_value_label(QWidget* parent, const char* name, const QString& description);

// A read-only table of rows that sorts by the column whose head is clicked: whole rows
// are selected, the cells are read by assistive technology by their text.
QTableWidget* make_table(QWidget* parent, const char* name, const QString& accessible_name, const QStringList& heads);
// The width `table` needs to show every column whole at its present width (at least its head's),
// with room for a vertical scroll bar.
int width_showing_every_column(const QTableWidget* table);

// A cell of such a table. A cell with a number sorts by it; an empty cell of a numeric
// column sorts before every number; cells without numbers sort by their text.
class SortItem : public QTableWidgetItem {
public:
    SortItem(const QString& text, std::optional<double> number);
    bool operator<(const QTableWidgetItem& other) const override;
};

// Fills `table` with `cells` (a row each, as many cells as heads), the table unsorted
// while it fills and then sorted again as the user had it.
void fill_table(QTableWidget* table, const std::vector<std::vector<SortItem*>>& cells);

// Makes an entry as wide as `chars` digits of its font.
void set_width_in_chars(QLineEdit* entry, int chars);

// "icon.ico" from the program's own folder; a null icon, and a note on standard error,
// when it is missing or unreadable.
QIcon program_icon();

// The filters of the file choosers: study databases, session files, srcML archives.
inline const QString kSqliteFilters = QStringLiteral("Sqlite files (*.db *.db3 *.sqlite *.sqlite3);;All files (*)");
inline const QString kXmlFilters = QStringLiteral("XML files (*.xml);;All files (*)");
inline const QString kSrcmlFilters = QStringLiteral("srcML files (*.xml *.srcml);;All files (*)");

// A file chooser (its boxes parented to `window`) whose choice is split at its last "/"
// into `folder` and `name`, shown whole in `label`, and enables `button`; a cancelled
// chooser changes nothing.
void choose_file(QWidget* window, const QString& caption, const QString& filters, QString& folder, QString& name,
                 QLabel* label, QPushButton* button);

inline QString to_qt(const std::string& text) { return QString::fromStdString(text); }
inline std::string to_std(const QString& text) { return text.toStdString(); }

// A folder and a file name joined by the platform's path rules, as the labels and the
// status bar show the chosen database.
QString joined(const QString& folder, const QString& name);

}  // namespace velmor::gui
