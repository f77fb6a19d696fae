#pragma once

#include "bricksettings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class QIODevice;
class QTimer;

// The reply as a fault makes it: the same bytes, an error reply, a short error reply, another
// counter or a cut-off frame; empty for HoldReplies, which writes nothing.
QByteArray faultyReply(const QByteArray &reply, BrickSettings::ReplyFault fault);

// Writes the brick's replies to a byte stream (its TCP connection or its serial device) in the
// style each was given: after a delay, several in one write, or in two writes SplitGapMs apart.
// The order of the replies is kept whatever the style. Coalesced replies are those that are
// ready together: they are held until there are that many, or until the brick has run every
// command it has (endOfBatch()), as a network stack sends what has piled up; a brick never
// keeps a finished reply waiting for a later command.
class BrickReplyWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int SplitGapMs = 20;

    using Log = std::function<void(const QVariantMap &entry)>;
    BrickReplyWriter(Log log, QObject *parent);

    // The stream written to from now on; null drops what is still waiting.
    void setDevice(QIODevice *device);
    void send(const QByteArray &reply, const BrickSettings::Replies &style);
    // The brick has no command left to run: coalesced replies go out.
    void endOfBatch();

private:
    void writeOut(const QByteArray &bytes, const BrickSettings::Replies &style);
    void flush();
    void writeCoalesced(const BrickSettings::Replies &style);
    void enqueue(const QByteArray &data, const BrickSettings::Replies &style);

    Log log;
    QPointer<QIODevice> device; // not owned; the simulator's current connection or serial device
    QTimer *gapTimer;           // child of this; paces split writes
    QByteArray coalesced;
    int coalescedCount = 0;
    BrickSettings::Replies coalescedStyle;
    int delayed = 0; // replies waiting for their delay
    QList<QByteArray> outgoing;
};
