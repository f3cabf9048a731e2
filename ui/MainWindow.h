// The recorder's top-level window. For now it only carries the application's
// title; the frame's toolbar, view and bars are built into it as they arrive.
#pragma once

#include <QMainWindow>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};
