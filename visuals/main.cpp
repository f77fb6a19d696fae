#include "mainwindow.h"
#include "serveroptions.h"

#include <QApplication>

#include <cstdio>

namespace {

int run(int &argc, char **argv)
{
    QApplication app(argc, argv);
    const ServerOptions options = ServerOptions::parse(QApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fputs(qPrintable(options.errorLine() + QLatin1Char('\n')), stderr);
        std::fflush(stderr);
    }
    // Destroyed, and the module with it, before the application object.
    MainWindow window(options.ip, options.port);
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    Q_INIT_RESOURCE(visuals);
    const int code = run(argc, argv);
    Q_CLEANUP_RESOURCE(visuals);
    return code;
}
