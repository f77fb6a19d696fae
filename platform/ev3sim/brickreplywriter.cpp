#include "brickreplywriter.h"

#include "brickcommand.h"

#include <QIODevice>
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

void BrickReplyWriter::setDevice(QIODevice *to)
{
    device = to;
    outgoing.clear();
    gapTimer->stop();
    coalesced.clear();
    coalescedCount = 0;
    delayed = 0;
}

void BrickReplyWriter::send(const QByteArray &reply, const BrickSettings::Replies &style)
{
    const QByteArray bytes = faultyReply(reply, style.fault);
    if (style.fault == BrickSettings::HoldReplies) {
        log({{"event", "frame"}, {"dir", "held"}, {"hex", hex(reply)}});
        return;
    }
    if (style.delayMs > 0) {
        const QPointer<QIODevice> target = device;
        ++delayed;
        QTimer::singleShot(style.delayMs, this, [this, target, bytes, style] {
            if (!target || target != device)
                return;
            --delayed;
            writeOut(bytes, style);
            if (delayed == 0)
                endOfBatch();
        });
    } else {
        writeOut(bytes, style);
    }
}

void BrickReplyWriter::endOfBatch()
{
    if (coalescedCount > 0 && delayed == 0)
        writeCoalesced(coalescedStyle);
}

void BrickReplyWriter::writeOut(const QByteArray &bytes, const BrickSettings::Replies &style)
{
    if (!device)
        return;
    log({{"event", "frame"}, {"dir", "out"}, {"hex", hex(bytes)}});
    if (style.coalesce > 1) {
        coalesced += bytes;
        coalescedStyle = style;
        if (++coalescedCount >= style.coalesce)
            writeCoalesced(style);
        return;
    }
    // A reply that is not coalesced keeps its place behind those that are.
    if (coalescedCount > 0)
        writeCoalesced(coalescedStyle);
    enqueue(bytes, style);
}

void BrickReplyWriter::writeCoalesced(const BrickSettings::Replies &style)
{
    QByteArray data;
    data.swap(coalesced);
    coalescedCount = 0;
    enqueue(data, style);
}

void BrickReplyWriter::enqueue(const QByteArray &data, const BrickSettings::Replies &style)
{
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
    if (!device || outgoing.isEmpty()) {
        outgoing.clear();
        gapTimer->stop();
        return;
    }
    device->write(outgoing.takeFirst());
    if (outgoing.isEmpty())
        gapTimer->stop();
}
