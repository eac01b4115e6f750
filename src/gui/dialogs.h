// The window system's choosers and message boxes as the window asks for them. They are
// replaceable, so that tests (and the screenshot tour) can answer them without a person.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace velmor::gui {

struct Dialogs {
    // A file-open chooser for one existing file; `filters` in Qt's form ("XML files (*.xml);;All files (*)").
    // Returns the chosen path with "/" between folders, or an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filters)> open_file;
    // A folder chooser; returns the chosen folder, or an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption)> choose_folder;
    // An error box; returns once the user has dismissed it.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> error_box;
    // A note that does not report a failure (what a command passed over); returns once dismissed.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> note_box;
    // A whole number from `least` to `most`, `value` offered; nothing when cancelled.
    std::function<std::optional<int>(QWidget* parent, const QString& title, const QString& label, int value, int least,
                                     int most)>
        ask_number;
    // A yes/no question, "No" being the default answer; returns true for "Yes".
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask;
};

// The dialogs the window uses; at start the window system's own.
Dialogs& dialogs();

// The window system's own dialogs, to put back after a replacement.
Dialogs systemDialogs();

}  // namespace velmor::gui
