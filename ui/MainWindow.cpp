/*
 * Sets the top-level window's fixed title and its 800×500 starting size.
 */
#include "ui/MainWindow.h"

namespace {
const QString kTitle = QStringLiteral("Dravik Audio Recorder");
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(kTitle);
    resize(800, 500);
}
