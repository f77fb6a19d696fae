#pragma once

#include "bricksettings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class QTcpSocket;
class QTimer;

// The reply as a fault makes it: the same bytes, an error reply, a short error reply, another
// counter or a cut-off frame; empty for HoldReplies, which writes nothing.
QByteArray faultyReply(const QByteArray &reply, BrickSettings::ReplyFault fault);

// Writes the brick's replies to its connection in the style each was given: after a delay,
// held back and written several in one, or in two writes SplitGapMs apart. The order of the
// replies is kept whatever the style.
class BrickReplyWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int SplitGapMs = 20;

    using Log = std::function<void(const QVariantMap &entry)>;
    BrickReplyWriter(Log log, QObject *parent);

    // The connection written to from now on; null drops what is still waiting.
    void setSocket(QTcpSocket *socket);
    void send(const QByteArray &reply, const BrickSettings::Replies &style);

private:
    void writeOut(const QByteArray &bytes, const BrickSettings::Replies &style);
    void flush();

    Log log;
    QPointer<QTcpSocket> socket; // not owned; the simulator's current connection
    QTimer *gapTimer;            // child of this; paces split writes
    QByteArray coalesced;
    int coalescedCount = 0;
    QList<QByteArray> outgoing;
};
