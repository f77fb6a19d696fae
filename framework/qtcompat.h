#pragma once

#include <QPointF>
#include <QProcess>
#include <QtGlobal>

// The few calls that have no spelling common to Qt 5.12 and Qt 6 without a deprecation in one
// of them. Header code alone, so that it adds nothing to the library's interface.
namespace qz {

// Where the pointer was, in the widget's coordinates. Templates, so that code without Qt Gui
// can include this header.
template <typename MouseEvent> QPointF mousePosition(const MouseEvent *e)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return e->position();
#else
    return e->localPos();
#endif
}

template <typename WheelEvent> QPointF wheelPosition(const WheelEvent *e)
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    return e->position();
#else
    return e->posF();
#endif
}

// A process that runs setupChild() in the child, after the fork and before the program starts
// (Qt 6 has a modifier function in place of Qt 5's virtual hook).
class ChildSetupProcess : public QProcess
{
public:
    explicit ChildSetupProcess(QObject *parent = nullptr) : QProcess(parent)
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier([this] { setupChild(); });
#endif
    }

protected:
    virtual void setupChild() = 0;

private:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override
    {
        setupChild();
    }
#endif
};

} // namespace qz
