// What the USB, serial and Bluetooth links take from outside: a hidraw device's uevent (any
// device's, while the link searches sysfs), an input report from the device (a reply, or the
// brick's name), and EV3_LINK. The
// first byte chooses which; reports go through the reply framing as the link feeds them, one
// report at a time.
#include "ev3bluetoothchannel.h"
#include "ev3frames.h"
#include "ev3linkchoice.h"
#include "ev3replystream.h"
#include "ev3usbchannel.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::application();
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    switch (data[0] % 3) {
    case 0: {
        Ev3UsbChannel::Brick brick;
        if (Ev3UsbChannel::brickFromUevent(input, &brick) && brick.serial.size() > input.size())
            fuzz::fail("fuzz_ev3usb", "a brick's serial number longer than its uevent");
        break;
    }
    case 1: {
        const QByteArray frame = Ev3UsbChannel::frameOfReport(input);
        if (frame.size() > input.size() || !input.startsWith(frame))
            fuzz::fail("fuzz_ev3usb", "a frame that is not the start of its report");
        Ev3ReplyStream stream;
        for (const Ev3ReplyStream::Reply &reply : stream.feed(frame).replies)
            if (reply.globals.size() > Ev3ReplyStream::MaxLength - 3)
                fuzz::fail("fuzz_ev3usb", "a reply longer than the framing allows");
        // The answer to the name read, which the link takes from a report before the framing.
        QString name;
        if (Ev3Frames::brickNameFromReply(frame, &name) && name.size() > frame.size())
            fuzz::fail("fuzz_ev3usb", "a brick name longer than its reply");
        break;
    }
    case 2: {
        const Ev3LinkChoice choice = Ev3LinkChoice::parse(QString::fromUtf8(input));
        if (choice.isValid() == !choice.error.isEmpty())
            fuzz::fail("fuzz_ev3usb", "an error on a good choice, or none on a bad one");
        std::array<quint8, 6> address{};
        if (choice.kind == Ev3LinkChoice::Bluetooth &&
            !Ev3BluetoothChannel::addressBytes(choice.target, &address))
            fuzz::fail("fuzz_ev3usb", "a Bluetooth choice whose address does not convert");
        if (choice.kind == Ev3LinkChoice::Serial && choice.target.isEmpty())
            fuzz::fail("fuzz_ev3usb", "a serial choice without a path");
        break;
    }
    }
    return 0;
}
