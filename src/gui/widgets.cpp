/*
 * Builds and fills the widgets that the tabs have in common. Labels and tables get an object name
 * and a text for assistive technology as they are made. A table comes from make_table empty and
 * sortable, and fill_table later replaces its rows with SortItem cells, which carry an optional
 * number beside their text so that sorting need not go by the text. The file chooser writes its
 * result straight into the caller's folder, name, label and button.
 */
#include "widgets.h"

#include "dialogs.h"
#include "input_rules.h"
#include "platform.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace velmor::gui {

QGridLayout* padded_grid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(kPad, kPad, kPad, kPad);
    grid->setHorizontalSpacing(2 * kPad);
    grid->setVerticalSpacing(2 * kPad);
    return grid;
}

QLabel* make_caption(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* make_value_label(QWidget* parent, const char* name, const QString& description) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleDescription(description);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QTableWidget* make_table(QWidget* parent, const char* name, const QString& accessible_name, const QStringList& heads) {
    // Zero rows but a fixed number of columns, one per head; fill_table changes only the row
    // count.
    auto* table = new QTableWidget(0, static_cast<int>(heads.size()), parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setAccessibleName(accessible_name);
    table->setHorizontalHeaderLabels(heads);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->setCornerButtonEnabled(false);
    table->verticalHeader()->hide();
    // The corner button goes with the row heads; it is still named for assistive technology.
    for (QAbstractButton* corner : table->findChildren<QAbstractButton*>())
        corner->setAccessibleName(QStringLiteral("Select all rows"));
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setSectionsClickable(true);
    table->setSortingEnabled(true);
    // A table with no sort chosen yet keeps the order it was filled in.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Empty, each column as wide as its head, so that the opening size can make room for all.
    table->resizeColumnsToContents();
    return table;
}

// Adds up frame, row heads if shown, columns and scroll bar. A column counts with the larger of
// its present width and its head's hint: one 40 pixels wide under a head that needs 60 counts as
// 60.
int width_showing_every_column(const QTableWidget* table) {
    int width = 2 * table->frameWidth();
    if (!table->verticalHeader()->isHidden()) width += table->verticalHeader()->sizeHint().width();
    for (int c = 0; c < table->columnCount(); ++c)
        width += std::max(table->horizontalHeader()->sectionSize(c), table->horizontalHeader()->sectionSizeHint(c));
    // Room for the vertical scroll bar that rows beyond the table's height bring.
    return width + table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
}

namespace {
// A role of its own keeps the sort number apart from the displayed text, which can then be
// formatted freely.
constexpr int kSortRole = Qt::UserRole + 1;
}

SortItem::SortItem(const QString& text, std::optional<double> number) : QTableWidgetItem(text) {
    if (number) setData(kSortRole, *number);
    setTextAlignment(number ? (Qt::AlignRight | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignVCenter));
}

// Two numbers compare by value, so 9 comes before 10 although "10" is less than "9" as text. An
// empty cell is less than a number, and a number is never less than a cell without one.
bool SortItem::operator<(const QTableWidgetItem& other) const {
    const QVariant mine = data(kSortRole);
    const QVariant theirs = other.data(kSortRole);
    if (mine.isValid() && theirs.isValid()) return mine.toDouble() < theirs.toDouble();
    if (mine.isValid() != theirs.isValid()) return theirs.isValid() && text().isEmpty();
    return text() < other.text();
}

void fill_table(QTableWidget* table, const std::vector<std::vector<SortItem*>>& cells) {
    // With sorting on, each setItem in the sort column could move its row at once, and the
    // remaining cells of that row would land in another one. Switching it back on sorts by the
    // column the header indicates.
    table->setSortingEnabled(false);
    // Deletes the old items; the table likewise takes ownership of the new ones, so callers must
    // pass freshly allocated items and not keep or reuse them.
    table->clearContents();
    table->setRowCount(static_cast<int>(cells.size()));
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size(); ++c)
            table->setItem(static_cast<int>(r), static_cast<int>(c), cells[r][c]);
    table->setSortingEnabled(true);
    table->resizeColumnsToContents();
}

void set_width_in_chars(QLineEdit* entry, int chars) {
    const QFontMetrics metrics(entry->font());
    QStyleOptionFrame option;
    option.initFrom(entry);
    option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
    // QLineEdit keeps a margin of two pixels on either side of its text.
    const QSize text(metrics.horizontalAdvance(QString(chars, QLatin1Char('0'))) + 4, metrics.height());
    // The style adds its frame to the text size: 10 characters with a digit 7 pixels wide ask for
    // 74 pixels plus whatever the style needs around them.
    entry->setFixedWidth(entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, entry).width());
}

QIcon program_icon() {
    // Initialised on the first call only, so a failure is remembered too: later calls return the
    // same null icon without a second message.
    static const QIcon icon = []() -> QIcon {
        std::string path;
        try {
            path = platform::joinPath(platform::programFolder(), "icon.ico");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmor: starting without the window icon: %s\n", e.what());
            return {};
        }
        QIcon loaded(to_qt(path));
        // The QIcon constructor reports no error for a file it cannot read; an icon without sizes
        // is the sign of it.
        if (loaded.availableSizes().isEmpty()) {
            std::fprintf(stderr, "velmor: starting without the window icon: cannot read %s\n", path.c_str());
            return {};
        }
        return loaded;
    }();
    return icon;
}

void choose_file(QWidget* window, const QString& caption, const QString& filters, QString& folder, QString& name,
                 QLabel* label, QPushButton* button) {
    const QString path = dialogs().open_file(window, caption, filters);
    // An empty path means the chooser was cancelled. Returning here keeps the earlier choice, its
    // label and the button's state.
    if (path.isEmpty()) return;
    std::tie(folder, name) = split_chosen_path(path);
    label->setText(path);
    label->repaint();
    button->setEnabled(true);
}

QString joined(const QString& folder, const QString& name) {
    return to_qt(platform::joinPath(to_std(folder), to_std(name)));
}

}  // namespace velmor::gui
