#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <initializer_list>

class QSocketNotifier;

// Brings POSIX signals into the event loop: the handler only writes the signal's number into a
// socket pair, and received() is emitted from the event loop, where anything may be done. One
// bridge listens per process (a handler has nowhere else to find its socket). Once the bridge
// is gone its signals are ignored.
class SignalBridge : public QObject
{
    Q_OBJECT

public:
    explicit SignalBridge(QObject *parent = nullptr);
    ~SignalBridge() override;

    // Installs the handler for each of `numbers`. False, with errorString() saying why, when
    // the socket pair cannot be made, another bridge listens already or a handler cannot be
    // installed; the signals then keep their default action.
    bool listen(std::initializer_list<int> numbers);
    QString errorString() const { return error; }

Q_SIGNALS:
    // Once for each signal that arrived, in order.
    void received(int number);

private:
    void readSignals();

    QSocketNotifier *notifier = nullptr; // child of this bridge
    QVector<int> handled;                // the signals whose handler is ours
    QString error;
};
