#include "mainwindow.h"

#include "globalconsolewidget.h"
#include "graphmodule.h"

#include <QPushButton>
#include <QVBoxLayout>

MainWindow::MainWindow(const QString &ip, const QString &port, QWidget *parent)
    : QMainWindow(parent), module(new GraphModule(ip, port))
{
    module->tryConnect();

    auto *button = new QPushButton(QStringLiteral("Connect"));
    connect(button, &QPushButton::clicked, button, [this] {
        if (module)
            module->tryConnect();
    });

    auto *central = new QWidget();
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(button, 0);
    layout->addWidget(new GlobalConsoleWidget(), 100);

    resize(640, 400);
}

MainWindow::~MainWindow()
{
    // The module and its instances go before the console that shows their last log lines.
    delete module;
    module = nullptr;
}
