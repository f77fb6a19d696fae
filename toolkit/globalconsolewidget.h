#pragma once

#include "felmarixtoolkit_export.h"

#include <QPlainTextEdit>

// The process's log console: shows every Qt message (the framework's log lines among them),
// newest at the bottom, keeping at most a bounded history.
class FELMARIXTOOLKIT_EXPORT GlobalConsoleWidget : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit GlobalConsoleWidget(QWidget *parent = nullptr);
    ~GlobalConsoleWidget() override;

    static constexpr int MaxLines = 2000;

    // Installs the process-wide message handler (once; chained to the previous one).
    static void installMessageHandler();
    // Lines seen so far, oldest first, at most MaxLines.
    static QStringList history();
};
