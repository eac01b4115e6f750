// One page of the window's tab set. A tab builds its widgets in its constructor on a
// padded grid, keeps the user's choices for its command, and runs that command through
// the window's command runner on the study database chosen on the Database tab.
//
// A new tab is a class derived from Tab in a file of its own here, whose constructor
// passes its object name and title on; one line in VelmorGUI's tab list (gui.cpp) adds it
// to the window, and its source goes into CMakeLists.txt beside the others.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;

namespace velmor::gui {

class VelmorGUI;

class Tab : public QWidget {
    Q_OBJECT

public:
    // `title` labels the tab in the tab set; `name` is the page's object name.
    Tab(VelmorGUI& owner, QWidget* parent, const char* name, const QString& title);

    const QString& title() const noexcept { return title_; }

protected:
    // A button at `row` and `column` of the grid that runs `action`.
    QPushButton* add_button(const QString& text, const char* name, int row, std::function<void()> action,
                            int column = 1);
    // A caption in column 1 and, beside it, a label whose text changes.
    QLabel* add_value_row(const QString& caption, int row, const char* name, const QString& description);
    // Keeps the widgets at the top left when the window grows: the row and column after
    // the last used ones take the room.
    void stretch_after(int last_row, int last_column);

    VelmorGUI& gui;
    QGridLayout* const grid;

private:
    QString title_;
};

}  // namespace velmor::gui
