// Bytes from a host to the brick simulator: cut into frames as a connection cuts them, each
// frame decoded and run against a brick with a device on every port, and its reply built.
#include "brickcommand.h"
#include "brickexecutor.h"
#include "brickframereader.h"
#include "ev3devicetypes.h"
#include "fuzzsupport.h"

#include <QVariantMap>

namespace {

// A brick as the demo starts it: a device on every port, values on every input.
void equip(BrickExecutor &brick)
{
    const int types[] = {Ev3Devices::Touch, Ev3Devices::Color, Ev3Devices::Ultrasonic,
                         Ev3Devices::Gyro};
    for (int port = 0; port < 4; ++port) {
        brick.setDeviceType(port, types[port]);
        brick.setPortValues(port, {1.0f, 2.5f, -3.0f});
        brick.setDeviceType(BrickExecutor::FirstOutputPort + port, Ev3Devices::LargeMotor);
    }
    brick.setModeValues(3, 3, {10.0f, -4.0f, 11.0f, -5.0f});
    brick.setBrickName(QStringLiteral("Rover"));
    brick.setDetectionTime(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::application();
    // The first byte sets the read size, so that frames split and run together in every way
    // are tried.
    if (size == 0)
        return 0;
    const int chunk = 1 + data[0] % 16;
    // A brick of its own per input, so that a finding replays alone.
    BrickExecutor brick([](const QVariantMap &) {});
    equip(brick);
    BrickFrameReader reader;
    for (size_t pos = 1; pos < size; pos += size_t(chunk)) {
        reader.append(QByteArray(reinterpret_cast<const char *>(data + pos),
                                 int(qMin(size - pos, size_t(chunk)))));
        QByteArray frame;
        for (;;) {
            const BrickFrameReader::Result result = reader.next(&frame);
            if (result == BrickFrameReader::NeedMore)
                break;
            if (result == BrickFrameReader::BadLength)
                continue;
            const BrickCommand cmd = BrickCommand::decode(frame);
            if (!cmd.valid)
                continue;
            bool ok = false;
            const QByteArray globals = brick.execute(cmd, &ok);
            // The reply has room for what the command reserved, no more and no less.
            if (globals.size() != cmd.globalBytes)
                fuzz::fail("fuzz_ev3command", "global bytes other than the command reserved");
            const QByteArray reply = BrickCommand::replyFrame(
                cmd.counter, ok ? BrickCommand::ReplyOk : BrickCommand::ReplyError, globals);
            if (reply.size() != 5 + globals.size())
                fuzz::fail("fuzz_ev3command", "reply frame of the wrong length");
        }
    }
    return 0;
}
