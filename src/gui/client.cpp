// velmor: the workbench window.
#include "gui.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velmor::gui::VelmorGUI gui;
    gui.show();
    return app.exec();
}
