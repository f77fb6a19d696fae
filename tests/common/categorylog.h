#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects what is written to one logging category while it lives; every message still goes
// on to the handler that was there before. One at a time.
class CategoryLog
{
public:
    explicit CategoryLog(const char *category) : category(category)
    {
        current = this;
        previous = qInstallMessageHandler(&CategoryLog::handle);
    }
    ~CategoryLog()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    CategoryLog(const CategoryLog &) = delete;
    CategoryLog &operator=(const CategoryLog &) = delete;

    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (current && context.category && qstrcmp(context.category, current->category) == 0)
            current->lines << text;
        previous(type, context, text);
    }

    const char *category;
    static inline CategoryLog *current = nullptr; // not owned: the one that lives
    static inline QtMessageHandler previous = nullptr;
};
