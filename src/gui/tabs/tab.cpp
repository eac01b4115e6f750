/*
 * Shared building blocks of the tabs: the constructor lays a padded grid on the page, and the
 * helpers place buttons, caption and label pairs and the leftover space on it.
 */
#include "tabs/tab.h"

#include "widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace velmor::gui {

Tab::Tab(VelmorGUI& owner, QWidget* parent, const char* name, const QString& title)
    : QWidget(parent), gui(owner), grid(padded_grid(this)), title_(title) {
    setObjectName(QString::fromLatin1(name));
}

QPushButton* Tab::add_button(const QString& text, const char* name, int row, std::function<void()> action,
                             int column) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    // The tab is the context object, so Qt drops the connection when the tab is destroyed and the
    // action may capture it.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    grid->addWidget(button, row, column, kWest);
    return button;
}

QLabel* Tab::add_value_row(const QString& caption, int row, const char* name, const QString& description) {
    grid->addWidget(make_caption(this, caption), row, 1, kWest);
    QLabel* label = make_value_label(this, name, description);
    grid->addWidget(label, row, 2, kWest);
    return label;
}

void Tab::stretch_after(int last_row, int last_column) {
    // After stretch_after(3, 3), row 4 and column 4 have factor 1 and the used ones keep 0.
    grid->setRowStretch(last_row + 1, 1);
    grid->setColumnStretch(last_column + 1, 1);
}

}  // namespace velmor::gui
