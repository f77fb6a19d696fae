#include "ev3sendqueue.h"

#include <QtEndian>

#include <algorithm>

namespace {

// What makes one read the same as another, whoever sends it: its bytes after the counter.
QByteArray readKey(const QByteArray &frame)
{
    return frame.mid(4);
}

} // namespace

Ev3SendQueue::Ev3SendQueue(int requestLimit) : limit(qMax(1, requestLimit)) {}

bool Ev3SendQueue::wantsReply(const QByteArray &frame)
{
    return frame.size() > 4 && (quint8(frame.at(4)) & 0x80) == 0;
}

quint16 Ev3SendQueue::counterOf(const QByteArray &frame)
{
    return frame.size() >= 4 ? qFromLittleEndian<quint16>(frame.constData() + 2) : 0;
}

bool Ev3SendQueue::inFlight(quint16 counter) const
{
    for (const Request &r : flying) {
        if (r.counter == counter)
            return true;
        const QVector<Ev3ReadBatch::Read> &reads = r.batch.members();
        if (std::any_of(reads.cbegin(), reads.cend(), [counter](const Ev3ReadBatch::Read &read) {
                return read.counter == counter;
            }))
            return true;
    }
    return false;
}

int Ev3SendQueue::waitingIndex(quint16 counter) const
{
    for (int i = 0; i < queue.size(); ++i) {
        if (counterOf(queue.at(i).frame) == counter)
            return i;
    }
    return -1;
}

int Ev3SendQueue::depth() const
{
    int reads = queue.size();
    for (const Request &r : flying)
        reads += qMax(1, r.batch.size());
    return reads;
}

Ev3SendQueue::Outcome Ev3SendQueue::submit(const QByteArray &frame, qint64 nowMs, Origin origin)
{
    if (!wantsReply(frame)) {
        ready.append(frame);
        return Ready;
    }
    // One may wait behind its own read in flight, and goes right after that read's reply: a
    // second waiting would only build a backlog of stale polls.
    const quint16 counter = counterOf(frame);
    if (waitingIndex(counter) >= 0 || queue.size() >= MaxWaiting) {
        ++skips;
        return Skipped;
    }
    Pending w;
    w.frame = frame;
    w.own = origin == FromLink;
    w.isRead = Ev3ReadBatch::parse(frame, &w.read);
    queue.append(w);
    release(nowMs);
    deepest = qMax(deepest, depth());
    return waitingIndex(counter) >= 0 ? Waiting : Ready;
}

Ev3SendQueue::Answer Ev3SendQueue::answer(const Ev3ReadBatch::Reply &reply, qint64 nowMs)
{
    Answer out;
    forgetGivenUp(nowMs);
    // The brick answers in order, so a given-up request's reply comes before the reply to
    // anything written after it.
    for (int i = 0; i < givenUp.size(); ++i) {
        if (givenUp.at(i).counter != reply.counter)
            continue;
        givenUp.remove(0, i + 1);
        for (Request &r : flying) {
            if (r.counter == reply.counter)
                r.mayBeAnswered = true;
        }
        out.current = false;
        return out;
    }
    if (flying.isEmpty()) {
        out.replies.append(reply);
        return out;
    }
    // An answer to a request in flight: the replies of those given up before it are lost.
    givenUp.clear();
    int answered = 0;
    for (int i = 0; i < flying.size(); ++i) {
        if (flying.at(i).counter == reply.counter) {
            answered = i;
            break;
        }
    }
    losses += answered;
    const Request request = flying.at(answered);
    flying.remove(0, answered + 1);
    out.own = request.own;
    if (request.batch.size() <= 1) {
        noteAlone(request, reply.type);
        out.replies.append(reply);
    } else if (reply.counter != request.counter ||
               !request.batch.split(reply.type, reply.globals, &out.replies)) {
        // Tried once alone each, ahead of everything else waiting: only the read that fails
        // then has its own error reply. A reply with another counter answers none of them.
        // The read tried again is now its instance's one waiting: a newer poll waiting with
        // that counter is skipped, as a poll behind one waiting always is.
        ++failedCombined;
        out.replies.clear();
        const QVector<Ev3ReadBatch::Read> &reads = request.batch.members();
        for (auto it = reads.crbegin(); it != reads.crend(); ++it) {
            const int newer = waitingIndex(it->counter);
            if (newer >= 0) {
                queue.removeAt(newer);
                ++skips;
            }
            Pending w;
            w.frame = it->frame;
            w.alone = true;
            w.isRead = true;
            w.read = *it;
            queue.prepend(w);
        }
    }
    release(nowMs);
    return out;
}

void Ev3SendQueue::noteAlone(const Request &r, quint8 type)
{
    if (r.batch.size() != 1 || r.own)
        return;
    const QByteArray key = readKey(r.batch.members().first().frame);
    if (type == Ev3ReadBatch::ReplyOk) {
        solitary.remove(key);
        return;
    }
    // Bounded whatever the brick answers: at worst every read goes alone, as without batches.
    if (solitary.size() >= MaxWaiting)
        solitary.clear();
    solitary.insert(key);
}

void Ev3SendQueue::expire(qint64 nowMs)
{
    int gone = 0;
    while (gone < flying.size() && nowMs - flying.at(gone).sentAtMs >= LostReplyMs)
        ++gone;
    forgetGivenUp(nowMs);
    giveUp(gone, nowMs);
}

void Ev3SendQueue::forgetInFlight(qint64 nowMs)
{
    forgetGivenUp(nowMs);
    giveUp(flying.size(), nowMs);
}

void Ev3SendQueue::giveUp(int count, qint64 nowMs)
{
    if (count == 0)
        return;
    losses += count;
    // Their replies may still come, after a poll waiting with the same counter has gone out.
    for (int i = 0; i < count; ++i) {
        if (!flying.at(i).mayBeAnswered)
            givenUp.append({flying.at(i).counter, nowMs});
    }
    flying.remove(0, count);
    release(nowMs);
}

void Ev3SendQueue::forgetGivenUp(qint64 nowMs)
{
    int old = 0;
    while (old < givenUp.size() && nowMs - givenUp.at(old).givenUpAtMs >= LateReplyMs)
        ++old;
    givenUp.remove(0, old);
}

void Ev3SendQueue::clear()
{
    flying.clear();
    givenUp.clear();
    queue.clear();
    ready.clear();
    solitary.clear();
}

QList<QByteArray> Ev3SendQueue::takeReady()
{
    QList<QByteArray> out;
    out.swap(ready);
    return out;
}

qint64 Ev3SendQueue::nextExpiry() const
{
    return flying.isEmpty() ? -1 : flying.first().sentAtMs + LostReplyMs;
}

bool Ev3SendQueue::mayCombine(const Pending &w) const
{
    return w.isRead && !w.own && !w.alone && !solitary.contains(readKey(w.frame)) &&
           !inFlight(counterOf(w.frame));
}

Ev3SendQueue::Request Ev3SendQueue::nextCommand(int index, qint64 nowMs, QByteArray *frame)
{
    const Pending head = queue.takeAt(index);
    Request r;
    r.counter = counterOf(head.frame);
    r.sentAtMs = nowMs;
    r.own = head.own;
    *frame = head.frame;
    if (!head.isRead)
        return r;
    // A read too large to share a command goes as it is.
    if (!r.batch.add(head.read) || !mayCombine(head))
        return r;
    // Every other read waiting that fits, in the order they came; the rest go next.
    for (auto it = queue.begin(); it != queue.end();) {
        if (!mayCombine(*it)) {
            ++it;
            continue;
        }
        if (!r.batch.add(it->read))
            break;
        it = queue.erase(it);
    }
    if (r.batch.size() > 1) {
        ++combined;
        combinedMembers += r.batch.size();
        *frame = r.batch.frame();
    }
    return r;
}

void Ev3SendQueue::release(qint64 nowMs)
{
    while (flying.size() < limit) {
        // A poll waiting behind its own read goes only after that read's reply: two in flight
        // with one counter could not tell their replies apart.
        int next = 0;
        while (next < queue.size() && inFlight(counterOf(queue.at(next).frame)))
            ++next;
        if (next == queue.size())
            return;
        QByteArray frame;
        flying.append(nextCommand(next, nowMs, &frame));
        ready.append(frame);
    }
}
