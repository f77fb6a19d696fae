#include "globalconsolewidget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <deque>

namespace {

// Lines and live consoles are shared by every thread that logs; the widgets themselves are only
// touched on the GUI thread.
struct ConsoleState
{
    QMutex mutex;
    std::deque<QString> lines;
    QList<QPointer<GlobalConsoleWidget>> consoles;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

ConsoleState &state()
{
    static ConsoleState s;
    return s;
}

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtInfoMsg:
        return QStringLiteral("info");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("critical");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    }
    return QString();
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ConsoleState &s = state();
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                         QLatin1Char(' ') + levelName(type) + QLatin1Char(' ') +
                         QLatin1String(context.category ? context.category : "default") +
                         QStringLiteral(": ") + message;
    QList<QPointer<GlobalConsoleWidget>> consoles;
    QtMessageHandler previous;
    {
        QMutexLocker lock(&s.mutex);
        s.lines.push_back(line);
        while (s.lines.size() > size_t(GlobalConsoleWidget::MaxLines))
            s.lines.pop_front();
        consoles = s.consoles;
        previous = s.previous;
    }
    for (const QPointer<GlobalConsoleWidget> &c : qAsConst(consoles)) {
        if (!c)
            continue;
        QMetaObject::invokeMethod(
            c.data(),
            [c, line] {
                if (c)
                    c->appendPlainText(line);
            },
            Qt::QueuedConnection);
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

GlobalConsoleWidget::GlobalConsoleWidget(QWidget *parent) : QPlainTextEdit(parent)
{
    installMessageHandler();
    setReadOnly(true);
    setMaximumBlockCount(MaxLines);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    const QStringList past = history();
    for (const QString &line : past)
        appendPlainText(line);
    QMutexLocker lock(&state().mutex);
    state().consoles.append(this);
}

GlobalConsoleWidget::~GlobalConsoleWidget()
{
    QMutexLocker lock(&state().mutex);
    state().consoles.removeAll(this);
    state().consoles.removeAll(nullptr);
}

void GlobalConsoleWidget::installMessageHandler()
{
    ConsoleState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.installed)
        return;
    s.installed = true;
    s.previous = qInstallMessageHandler(handler);
}

QStringList GlobalConsoleWidget::history()
{
    QMutexLocker lock(&state().mutex);
    QStringList out;
    for (const QString &l : state().lines)
        out.append(l);
    return out;
}
