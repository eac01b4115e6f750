#include "widgets.h"

#include "dialogs.h"
#include "input_rules.h"
#include "platform.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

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

void set_width_in_chars(QLineEdit* entry, int chars) {
    const QFontMetrics metrics(entry->font());
    QStyleOptionFrame option;
    option.initFrom(entry);
    option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
    // QLineEdit keeps a margin of two pixels on either side of its text.
    const QSize text(metrics.horizontalAdvance(QString(chars, QLatin1Char('0'))) + 4, metrics.height());
    entry->setFixedWidth(entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, entry).width());
}

QIcon program_icon() {
    static const QIcon icon = []() -> QIcon {
        std::string path;
        try {
            path = platform::joinPath(platform::programFolder(), "icon.ico");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmor: starting without the window icon: %s\n", e.what());
            return {};
        }
        QIcon loaded(to_qt(path));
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
