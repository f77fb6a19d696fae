#include "ev3sendqueue.h"

#include <QtEndian>

#include <algorithm>

Ev3SendQueue::Ev3SendQueue(int requestLimit) : limit(qMax(1, requestLimit)) {}

bool Ev3SendQueue::wantsReply(const QByteArray &frame)
{
    return frame.size() > 4 && (quint8(frame.at(4)) & 0x80) == 0;
}

quint16 Ev3SendQueue::counterOf(const QByteArray &frame)
{
    return frame.size() >= 4 ? qFromLittleEndian<quint16>(frame.constData() + 2) : 0;
}

bool Ev3SendQueue::holds(quint16 counter) const
{
    const auto sameCounter = [counter](const Request &r) { return r.counter == counter; };
    if (std::any_of(flying.cbegin(), flying.cend(), sameCounter))
        return true;
    return std::any_of(queue.cbegin(), queue.cend(),
                       [counter](const QByteArray &f) { return counterOf(f) == counter; });
}

Ev3SendQueue::Outcome Ev3SendQueue::submit(const QByteArray &frame, qint64 nowMs)
{
    if (!wantsReply(frame)) {
        ready.append(frame);
        return Ready;
    }
    const quint16 counter = counterOf(frame);
    if (holds(counter) || (flying.size() >= limit && queue.size() >= MaxWaiting)) {
        ++skips;
        return Skipped;
    }
    Outcome outcome = Waiting;
    if (flying.size() < limit) {
        flying.append({counter, nowMs});
        ready.append(frame);
        outcome = Ready;
    } else {
        queue.append(frame);
    }
    deepest = qMax(deepest, depth());
    return outcome;
}

bool Ev3SendQueue::replied(quint16 counter, qint64 nowMs)
{
    forgetGivenUp(nowMs);
    // The brick answers in order, so a given-up request's reply comes before the reply to
    // anything written after it.
    for (int i = 0; i < givenUp.size(); ++i) {
        if (givenUp.at(i).counter != counter)
            continue;
        givenUp.remove(0, i + 1);
        for (Request &r : flying) {
            if (r.counter == counter)
                r.mayBeAnswered = true;
        }
        return false;
    }
    if (flying.isEmpty())
        return true;
    // An answer to a request in flight: the replies of those given up before it are lost.
    givenUp.clear();
    int answered = 0;
    for (int i = 0; i < flying.size(); ++i) {
        if (flying.at(i).counter == counter) {
            answered = i;
            break;
        }
    }
    losses += answered;
    flying.remove(0, answered + 1);
    release(nowMs);
    return true;
}

void Ev3SendQueue::expire(qint64 nowMs)
{
    int gone = 0;
    while (gone < flying.size() && nowMs - flying.at(gone).sentAtMs >= LostReplyMs)
        ++gone;
    forgetGivenUp(nowMs);
    if (gone == 0)
        return;
    losses += gone;
    for (int i = 0; i < gone; ++i) {
        if (!flying.at(i).mayBeAnswered)
            givenUp.append({flying.at(i).counter, nowMs});
    }
    flying.remove(0, gone);
    release(nowMs);
}

void Ev3SendQueue::forgetInFlight(qint64 nowMs)
{
    losses += flying.size();
    flying.clear();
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

void Ev3SendQueue::release(qint64 nowMs)
{
    while (flying.size() < limit && !queue.isEmpty()) {
        const QByteArray frame = queue.takeFirst();
        flying.append({counterOf(frame), nowMs});
        ready.append(frame);
    }
}
