#include "brickreplywriter.h"

#include "brickcommand.h"

#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}
} // namespace

QByteArray faultyReply(const QByteArray &reply, BrickSettings::ReplyFault fault)
{
    const quint16 counter = qFromLittleEndian<quint16>(reply.constData() + 2);
    switch (fault) {
    case BrickSettings::NoFault:
        break;
    case BrickSettings::ErrorReply:
        return BrickCommand::replyFrame(counter, BrickCommand::ReplyError,
                                        QByteArray(reply.size() - 5, '\0'));
    case BrickSettings::ShortErrorReply:
        return BrickCommand::replyFrame(counter, BrickCommand::ReplyError, QByteArray());
    case BrickSettings::UnknownCounter: {
        QByteArray changed = reply;
        qToLittleEndian<quint16>(BrickSettings::UnknownCounterValue, changed.data() + 2);
        return changed;
    }
    case BrickSettings::TruncatedReply:
        return reply.left(reply.size() - BrickSettings::TruncatedBytes);
    case BrickSettings::HoldReplies:
        return QByteArray();
    }
    return reply;
}

BrickReplyWriter::BrickReplyWriter(Log log, QObject *parent)
    : QObject(parent), log(std::move(log)), gapTimer(new QTimer(this))
{
    gapTimer->setInterval(SplitGapMs);
    connect(gapTimer, &QTimer::timeout, this, &BrickReplyWriter::flush);
}

void BrickReplyWriter::setSocket(QTcpSocket *to)
{
    socket = to;
    outgoing.clear();
    gapTimer->stop();
    coalesced.clear();
    coalescedCount = 0;
}

void BrickReplyWriter::send(const QByteArray &reply, const BrickSettings::Replies &style)
{
    const QByteArray bytes = faultyReply(reply, style.fault);
    if (style.fault == BrickSettings::HoldReplies) {
        log({{"event", "frame"}, {"dir", "held"}, {"hex", hex(reply)}});
        return;
    }
    if (style.delayMs > 0) {
        const QPointer<QTcpSocket> target = socket;
        QTimer::singleShot(style.delayMs, this, [this, target, bytes, style] {
            if (target && target == socket)
                writeOut(bytes, style);
        });
    } else {
        writeOut(bytes, style);
    }
}

void BrickReplyWriter::writeOut(const QByteArray &bytes, const BrickSettings::Replies &style)
{
    if (!socket)
        return;
    log({{"event", "frame"}, {"dir", "out"}, {"hex", hex(bytes)}});
    QByteArray data = bytes;
    if (style.coalesce > 1) {
        coalesced += bytes;
        if (++coalescedCount < style.coalesce)
            return;
        data.clear();
        data.swap(coalesced);
        coalescedCount = 0;
    }
    if (style.split && data.size() > 1) {
        outgoing.append(data.left(data.size() / 2));
        outgoing.append(data.mid(data.size() / 2));
    } else {
        outgoing.append(data);
    }
    // Keep the order of writes: while split halves wait, later replies queue behind them.
    if (!gapTimer->isActive()) {
        flush();
        if (!outgoing.isEmpty())
            gapTimer->start();
    }
}

void BrickReplyWriter::flush()
{
    if (!socket || outgoing.isEmpty()) {
        outgoing.clear();
        gapTimer->stop();
        return;
    }
    socket->write(outgoing.takeFirst());
    if (outgoing.isEmpty())
        gapTimer->stop();
}
