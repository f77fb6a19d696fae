#pragma once

// What every fuzz target needs: the Qt application object, made once with logging off (the
// decoders log what they reject, and millions of lines would only slow the run), and a way to
// stop on a broken invariant that libFuzzer records as a crash.

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// gui: App is a GUI application (image readers and fonts need one), which gets the offscreen
// platform unless one is chosen.
template <typename App = QCoreApplication> App &application(bool gui = false)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static const bool screenless = [gui] {
        if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }();
    Q_UNUSED(screenless)
    static App app(argc, argv);
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        return true;
    }();
    Q_UNUSED(quiet)
    return app;
}

[[noreturn]] inline void fail(const char *target, const char *what)
{
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

} // namespace fuzz
