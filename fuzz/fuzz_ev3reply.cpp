// Bytes from the brick's command socket: the reply stream framing, and every reply value
// routed by its counter to a sensor instance that decodes it into its outputs, and every whole
// reply to the kinds that read several values. A reply with the port survey's counter is read
// as the survey's answer and handed to every instance, which judges its port by it.
//
// The same bytes also answer a command that combines several instances' reads (the second byte
// picks them): every reply framed is split through the send queue, and a reply of the command's
// size is split directly. Each read's share is checked against the command as the brick
// simulator decodes it: its values are the bytes where the brick wrote its own operations'
// results, and no two operations write the same byte.
#include "brickcommand.h"
#include "ev3battery.h"
#include "ev3frames.h"
#include "ev3gyrosensor.h"
#include "ev3lightsensor.h"
#include "ev3motor.h"
#include "ev3motorrotation.h"
#include "ev3readbatch.h"
#include "ev3replystream.h"
#include "ev3sendqueue.h"
#include "ev3sensorbutton.h"
#include "ev3sensorclickcounter.h"
#include "ev3sensorcolor.h"
#include "ev3sensordistance.h"
#include "ev3sensorremote.h"
#include "fuzzsupport.h"
#include "modulebaseqel.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

namespace {

// Reads every output that a sensor marks through its read pointer, as the framework does
// before sending it.
class Ev3Sink : public ModuleBaseQel
{
public:
    Ev3Sink() : ModuleBaseQel(QStringLiteral("Ev3LegoModule"))
    {
        declareComponent(new Ev3SensorDistance(nullptr));
        declareComponent(new Ev3SensorColor(nullptr));
        declareComponent(new Ev3SensorButton(nullptr));
        declareComponent(new Ev3SensorClickCounter(nullptr));
        declareComponent(new Ev3SensorRemote(nullptr));
        declareComponent(new Ev3GyroSensor(nullptr));
        declareComponent(new Ev3LightSensor(nullptr));
        declareComponent(new Ev3MotorRotation(nullptr));
        declareComponent(new Ev3Battery(nullptr));
        declareComponent(new Ev3Motor(nullptr));
        // No link is handed to the instances, so their poll timers never send a frame.
        for (quint32 typeId : qAsConst(typeIds))
            createComponent(typeId);
    }

protected:
    void outputTouched(ComponentBase *, ObjectInfo *object) override
    {
        QByteArray encoded;
        object->doRead(encoded, object->readPointer);
    }
};

// The results of one operation as the brick reads it: global offsets and the width of each.
struct Results
{
    QVector<int> offsets;
    int width = 0;
};

// The operation's identity without its results (opcode, subcommand, the constants), and where
// its results go; false for an operation a read does not hold.
bool resultsOf(const BrickCommand::Operation &op, QByteArray *identity, Results *out)
{
    identity->clear();
    identity->append(char(op.opcode));
    identity->append(QByteArray::number(op.subcommand));
    int inputs = 0;
    if (op.opcode == BrickCommand::OpInputDevice && op.subcommand == BrickCommand::ReadySi) {
        inputs = 5;
        out->width = 4;
    } else if (op.opcode == BrickCommand::OpInputDevice) {
        inputs = 2;
        out->width = 1;
    } else if (op.opcode == BrickCommand::OpUiRead) {
        out->width = op.subcommand == BrickCommand::GetVbatt ? 4 : 1;
    } else if (op.opcode == BrickCommand::OpComGet) {
        inputs = 1;
        out->width = op.parameters.value(0).value;
    } else {
        return false;
    }
    out->offsets.clear();
    for (int i = 0; i < op.parameters.size(); ++i) {
        const BrickCommand::Parameter &p = op.parameters.at(i);
        if (i < inputs) {
            identity->append(',' + QByteArray::number(p.value));
        } else if (p.kind == BrickCommand::Parameter::GlobalVariable) {
            out->offsets.append(p.value);
        } else {
            return false;
        }
    }
    return true;
}

// The reads the second byte picks, each with the counter of an instance (of its kind where the
// sink has one), so that its share reaches a decoder: bit i takes menu entry i.
QList<QByteArray> chosenReads(quint8 pick)
{
    const QList<QByteArray> menu{
        Ev3Frames::portSurvey(),           Ev3Frames::lightRead(1, 1, false),
        Ev3Frames::lightRead(7, 1, false), // the same operation
        Ev3Frames::gyroRead(6, 3),         Ev3Frames::rotationRead(8, 1),
        Ev3Frames::rotationRead(4, 2),     Ev3Frames::batteryRead(9),
        Ev3Frames::lightRead(2, 4, true)};
    QList<QByteArray> reads;
    for (int i = 0; i < menu.size(); ++i)
        if (pick & (1 << i))
            reads << menu.at(i);
    return reads;
}

// Checks one read's share of a combined command's reply.
void checkShare(const QByteArray &command, const QByteArray &read, const QByteArray &globals,
                const Ev3ReadBatch::Reply &share)
{
    const BrickCommand whole = BrickCommand::decode(command);
    const BrickCommand own = BrickCommand::decode(read);
    if (!whole.valid || !own.valid || whole.globalBytes != globals.size())
        fuzz::fail("fuzz_ev3reply", "a combined command the brick cannot read");
    if (share.globals.size() != own.globalBytes || share.type != Ev3ReadBatch::ReplyOk)
        fuzz::fail("fuzz_ev3reply", "a share of another size than its read's own reply");
    QByteArray mine(own.globalBytes, '\0'); // which of the share's bytes its results fill
    for (const BrickCommand::Operation &op : own.operations) {
        QByteArray identity;
        Results results;
        if (!resultsOf(op, &identity, &results))
            fuzz::fail("fuzz_ev3reply", "a read of an operation no batch takes");
        // Where the brick put the same operation's results in the command.
        const Results *there = nullptr;
        Results found;
        for (const BrickCommand::Operation &other : whole.operations) {
            QByteArray otherIdentity;
            if (resultsOf(other, &otherIdentity, &found) && otherIdentity == identity &&
                found.offsets.size() == results.offsets.size()) {
                there = &found;
                break;
            }
        }
        if (!there)
            fuzz::fail("fuzz_ev3reply", "an operation of a read missing from the command");
        for (int k = 0; k < results.offsets.size(); ++k) {
            const int from = there->offsets.at(k);
            const int to = results.offsets.at(k);
            if (from < 0 || from + results.width > globals.size())
                fuzz::fail("fuzz_ev3reply", "a result outside the command's globals");
            if (share.globals.mid(to, results.width) != globals.mid(from, results.width))
                fuzz::fail("fuzz_ev3reply", "a share holds bytes its operation did not write");
            mine.replace(to, results.width, QByteArray(results.width, '\1'));
        }
    }
    for (int i = 0; i < mine.size(); ++i)
        if (mine.at(i) == '\0' && share.globals.at(i) != '\0')
            fuzz::fail("fuzz_ev3reply", "a share holds bytes no result of its read fills");
}

// No two operations of a command write the same global byte.
void checkDisjoint(const QByteArray &command)
{
    const BrickCommand whole = BrickCommand::decode(command);
    QByteArray taken(whole.globalBytes, '\0');
    for (const BrickCommand::Operation &op : whole.operations) {
        QByteArray identity;
        Results results;
        if (!resultsOf(op, &identity, &results))
            fuzz::fail("fuzz_ev3reply", "a command of an operation no batch takes");
        for (int offset : qAsConst(results.offsets)) {
            for (int b = offset; b < offset + results.width; ++b) {
                if (b < 0 || b >= taken.size() || taken.at(b) != '\0')
                    fuzz::fail("fuzz_ev3reply", "two results in one place of a command");
                taken[b] = '\1';
            }
        }
    }
}

void deliver(Ev3Sink *module, const Ev3ReadBatch::Reply &reply)
{
    auto *target = qobject_cast<Ev3LegoComponent *>(module->components.value(reply.counter));
    if (!target)
        return;
    Q_EMIT target->readyReply(reply.type, reply.globals);
    if (reply.hasValue())
        Q_EMIT target->readyResponse(reply.value());
}

// The bytes answer a command of the chosen reads, through the send queue and directly.
void combined(Ev3Sink *module, const uint8_t *data, size_t size, int chunk)
{
    const QList<QByteArray> reads = chosenReads(size > 1 ? data[1] : 0);
    if (reads.size() < 2)
        return;
    // One read in flight, so that the chosen ones wait and go together when it is answered.
    Ev3SendQueue queue;
    const QByteArray first = Ev3Frames::lightRead(3, 2, false);
    queue.submit(first, 0);
    for (const QByteArray &read : reads)
        queue.submit(read, 0);
    queue.takeReady();
    queue.answer({3, Ev3ReadBatch::ReplyOk, QByteArray(4, '\0')}, 0);
    const QList<QByteArray> written = queue.takeReady();
    if (written.size() != 1)
        fuzz::fail("fuzz_ev3reply", "the waiting reads did not go as one command");
    const QByteArray command = written.first();
    checkDisjoint(command);
    Ev3ReadBatch batch;
    for (const QByteArray &read : reads) {
        Ev3ReadBatch::Read parsed;
        if (!Ev3ReadBatch::parse(read, &parsed) || !batch.add(parsed))
            fuzz::fail("fuzz_ev3reply", "a read no batch takes");
    }
    if (batch.frame() != command)
        fuzz::fail("fuzz_ev3reply", "the queue's command is not the batch's");

    // A reply of the command's size, its globals the input's bytes: split, each share checked.
    QByteArray globals(batch.globalBytes(), '\0');
    for (int i = 0; i < globals.size() && size > 2; ++i)
        globals[i] = char(data[2 + size_t(i) % (size - 2)]);
    const quint8 type = size > 2 && (data[2] & 0x01) ? data[2] : Ev3ReadBatch::ReplyOk;
    QVector<Ev3ReadBatch::Reply> shares;
    if (batch.split(type, globals, &shares)) {
        if (shares.size() != reads.size())
            fuzz::fail("fuzz_ev3reply", "a share missing");
        for (int i = 0; i < shares.size(); ++i) {
            checkShare(command, reads.at(i), globals, shares.at(i));
            deliver(module, shares.at(i));
        }
    } else if (type == Ev3ReadBatch::ReplyOk) {
        fuzz::fail("fuzz_ev3reply", "a normal reply of the right size refused");
    }

    // Whatever the stream frames answers the command, or what the queue sends after it.
    Ev3ReplyStream stream;
    stream.allowLength(3 + Ev3ReadBatch::globalBytesOf(command));
    qint64 now = 0;
    for (size_t pos = 1; pos < size; pos += size_t(chunk)) {
        const Ev3ReplyStream::Result result = stream.feed(QByteArray(
            reinterpret_cast<const char *>(data + pos), int(qMin(size - pos, size_t(chunk)))));
        for (const Ev3ReplyStream::Reply &reply : result.replies) {
            if (reply.globals.size() > stream.maxLength() - 3)
                fuzz::fail("fuzz_ev3reply", "reply longer than any request reserves");
            const Ev3SendQueue::Answer answer = queue.answer(reply, now += 10);
            for (const Ev3ReadBatch::Reply &share : answer.replies)
                deliver(module, share);
            queue.takeReady();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::application();
    static Ev3Sink *module = new Ev3Sink;

    // The first byte sets the read size, so that replies split and coalesced in every way
    // are tried.
    if (size == 0)
        return 0;
    const int chunk = 1 + data[0] % 16;
    Ev3ReplyStream stream;
    qint64 framed = 0;
    qint64 dropped = 0;
    for (size_t pos = 1; pos < size; pos += size_t(chunk)) {
        const Ev3ReplyStream::Result result = stream.feed(QByteArray(
            reinterpret_cast<const char *>(data + pos), int(qMin(size - pos, size_t(chunk)))));
        dropped += result.droppedBytes;
        for (const Ev3ReplyStream::Reply &reply : result.replies) {
            if (reply.globals.size() > Ev3ReplyStream::MaxLength - 3)
                fuzz::fail("fuzz_ev3reply", "reply longer than any request reserves");
            framed += 2 + 3 + reply.globals.size();
            if (reply.counter == Ev3Frames::PortSurveyCounter) {
                Ev3PortTypes ports;
                if (ports.readSurveyReply(reply.type, reply.globals) != ports.isSurveyed())
                    fuzz::fail("fuzz_ev3reply", "a survey read half");
                for (ComponentBase *c : qAsConst(module->components))
                    if (auto *instance = qobject_cast<Ev3LegoComponent *>(c))
                        instance->portsSurveyed(ports);
                continue;
            }
            auto *target =
                qobject_cast<Ev3LegoComponent *>(module->components.value(reply.counter));
            if (!target)
                continue;
            Q_EMIT target->readyReply(reply.type, reply.globals);
            if (reply.hasValue())
                Q_EMIT target->readyResponse(reply.value());
        }
        // What is kept is at most one reply that is not complete yet.
        if (stream.pendingBytes() >= 2 + Ev3ReplyStream::MaxLength)
            fuzz::fail("fuzz_ev3reply", "stream keeps more than one partial reply");
    }
    // Every byte is in a reply, dropped while resynchronising, or still pending.
    if (framed + dropped + stream.pendingBytes() != qint64(size) - 1)
        fuzz::fail("fuzz_ev3reply", "bytes lost by the framing");
    combined(module, data, size, chunk);
    return 0;
}
