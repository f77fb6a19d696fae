// Bytes from the brick's command socket: the reply stream framing, and every reply value
// routed by its counter to a sensor instance that decodes it into its outputs, and every whole
// reply to the kinds that read several values. A reply with the port survey's counter is read
// as the survey's answer and handed to every instance, which judges its port by it.
#include "ev3battery.h"
#include "ev3frames.h"
#include "ev3gyrosensor.h"
#include "ev3lightsensor.h"
#include "ev3motor.h"
#include "ev3motorrotation.h"
#include "ev3replystream.h"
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
    return 0;
}
