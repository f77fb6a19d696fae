#pragma once

#include <QMainWindow>

class GraphModule;

// The window of visuals: a "Connect" button above the process's log console. It owns the
// module, which lives exactly as long as the window.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(const QString &ip, const QString &port, QWidget *parent = nullptr);
    ~MainWindow() override;

    GraphModule *graphModule() const { return module; }

private:
    GraphModule *module; // owned; deleted before the widgets
};
