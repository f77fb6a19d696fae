// ev3sim: an EV3 brick on loopback for demos and flows. See --help.
#include "brickdeviceoption.h"
#include "bricksimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkInterface>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

template <typename E> bool parseEnum(const QString &text, E *out)
{
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (QString::fromLatin1(meta.key(i)).compare(text, Qt::CaseInsensitive) == 0) {
            *out = E(meta.value(i));
            return true;
        }
    }
    return false;
}

// One host's address: no wildcard, no broadcast (also none of a local network's), no group.
bool isOneHost(const QHostAddress &address)
{
    if (address.isNull() || address.isBroadcast() || address.isMulticast() ||
        address == QHostAddress(QHostAddress::AnyIPv4) ||
        address == QHostAddress(QHostAddress::AnyIPv6))
        return false;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces)
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            if (!entry.broadcast().isNull() && entry.broadcast() == address)
                return false;
    return true;
}

QString enumKeys(const QMetaEnum &meta)
{
    QStringList keys;
    for (int i = 0; i < meta.keyCount(); ++i)
        keys << QString::fromLatin1(meta.key(i));
    return keys.join(QStringLiteral(", "));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ev3sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated EV3 brick on loopback. Sends its discovery datagram to 127.0.0.1:3015 (or "
        "where --discovery-to says) until answered, accepts one connection on its address, port "
        "5555, unlocks it as the firmware "
        "does, then decodes and answers direct commands. With --serial it is also a serial "
        "device (a pseudo-terminal, as Bluetooth's serial profile offers the brick), with --usb "
        "a USB brick (a hidraw entry and node under a folder), with --bluetooth the brick's "
        "Bluetooth channel as a unix socket. Logs one JSON object per line."));
    parser.addHelpOption();
    const QCommandLineOption serialOption(QStringLiteral("serial"),
                                          QStringLiteral("Serial number (12 characters)."),
                                          QStringLiteral("sn"), QStringLiteral("0016533F0C1E"));
    const QCommandLineOption nameOption(
        QStringLiteral("name"),
        QStringLiteral("Brick name, in the beacon and in the answer to GET_BRICKNAME."),
        QStringLiteral("name"), QStringLiteral("EV3"));
    const QCommandLineOption addressOption(
        QStringLiteral("address"),
        QStringLiteral("Loopback address to listen on and send the datagrams from; another "
                       "address of this host only with --discovery-to."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption discoveryToOption(
        QStringLiteral("discovery-to"),
        QStringLiteral("Where the discovery datagram goes (port 3015): one host's address, "
                       "never a broadcast. Beyond loopback only for a test network of your own, "
                       "such as a link between two network namespaces."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption beaconOption(
        QStringLiteral("keep-beaconing"),
        QStringLiteral("Keep sending the discovery datagram while connected (firmware 1.04)."));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
                                            QStringLiteral("Discovery interval in ms."),
                                            QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption valueOption(
        QStringLiteral("value"),
        QStringLiteral("READY_SI values of an input port 1..4, e.g. 2=5,5,3,0 (the last repeats; "
                       "'nan' for an empty port), or of one mode of it, e.g. 1:3=0,0,10,5 (a "
                       "read of several values takes them in turn). Repeatable."),
        QStringLiteral("port[:mode]=v[,v...]"));
    const QCommandLineOption batteryOption(
        QStringLiteral("battery"),
        QStringLiteral("Battery readings, volts/percent, e.g. 8.1/95,7.4/60 (the last repeats)."),
        QStringLiteral("v/p[,v/p...]"));
    const QCommandLineOption loopOption(
        QStringLiteral("loop"),
        QStringLiteral(
            "Start the --value lists over after their last value instead of repeating it."));
    const QCommandLineOption unlockOption(
        QStringLiteral("unlock"),
        QStringLiteral("Unlock answer: %1.")
            .arg(enumKeys(QMetaEnum::fromType<BrickSettings::UnlockMode>())),
        QStringLiteral("mode"), QStringLiteral("AcceptUnlock"));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("Reply fault: %1.")
            .arg(enumKeys(QMetaEnum::fromType<BrickSettings::ReplyFault>())),
        QStringLiteral("fault"), QStringLiteral("NoFault"));
    const QCommandLineOption delayOption(QStringLiteral("delay"),
                                         QStringLiteral("Delay before each reply in ms."),
                                         QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption splitOption(QStringLiteral("split"),
                                         QStringLiteral("Write each reply in two writes."));
    const QCommandLineOption coalesceOption(
        QStringLiteral("coalesce"), QStringLiteral("Write replies n at a time in one write."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption closeOption(
        QStringLiteral("close-after"),
        QStringLiteral("Close the connection after n frames (0: never)."), QStringLiteral("n"),
        QStringLiteral("0"));
    const QCommandLineOption commandTimeOption(
        QStringLiteral("command-time"),
        QStringLiteral("Milliseconds the brick takes for each command, one after the other "
                       "(25 is about what Bluetooth allows); 0 runs each as it comes."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption operationTimeOption(
        QStringLiteral("operation-time"),
        QStringLiteral("Microseconds the brick takes for each operation of a command, on top "
                       "of --command-time (rounded to the millisecond per command)."),
        QStringLiteral("us"), QStringLiteral("0"));
    const QCommandLineOption noWifiOption(
        QStringLiteral("no-wifi"),
        QStringLiteral("No beacon and no TCP port: only --serial-device, --usb and --bluetooth."));
    const QCommandLineOption serialDeviceOption(
        QStringLiteral("serial-device"),
        QStringLiteral("Be a serial device too: a pseudo-terminal whose path is printed (the "
                       "\"serial\" line); with a path, also a symbolic link to it there, for "
                       "EV3_LINK=serial:PATH."),
        QStringLiteral("link"));
    const QCommandLineOption serialPtyOption(
        QStringLiteral("serial-pty"),
        QStringLiteral("Be a serial device too, at the pseudo-terminal's own path (printed)."));
    const QCommandLineOption serialRateOption(
        QStringLiteral("serial-rate"),
        QStringLiteral("Bytes per second each way on the serial device and on Bluetooth (0: "
                       "unlimited)."),
        QStringLiteral("bytes"), QStringLiteral("0"));
    const QCommandLineOption usbOption(
        QStringLiteral("usb"),
        QStringLiteral("Be a USB brick too: ROOT/sys/class/hidraw/hidraw0 and ROOT/dev/hidraw0 "
                       "(for EV3_SYSFS_ROOT=ROOT/sys EV3_DEV_ROOT=ROOT/dev)."),
        QStringLiteral("root"));
    const QCommandLineOption bluetoothOption(
        QStringLiteral("bluetooth"),
        QStringLiteral("Be a Bluetooth brick too: its RFCOMM channel as a unix stream socket at "
                       "PATH, which the link connects to in place of its own RFCOMM socket (for "
                       "EV3_BLUETOOTH_STANDIN=PATH with EV3_LINK=bluetooth:ADDRESS)."),
        QStringLiteral("path"));
    const QCommandLineOption deviceOption(
        QStringLiteral("device"),
        QStringLiteral("The device on a port when the brick starts, as GET_TYPEMODE and "
                       "opINPUT_DEVICE_LIST report it: PORT=TYPE, PORT 1..4 or A..D, TYPE a "
                       "number 0..127 or one of %1; e.g. 3=colour, A=large-motor. Without it "
                       "an input port given --value is \"unknown\" (125), any other port empty "
                       "(126). Repeatable.")
            .arg(BrickDeviceOption::typeNames()),
        QStringLiteral("port=type"));
    const QCommandLineOption plugOption(
        QStringLiteral("plug"),
        QStringLiteral("Plug a device in MS ms after the start: PORT=TYPE@MS, e.g. 2=touch@1500; "
                       "it reports \"unknown\" while the brick finds out what it is. "
                       "Repeatable."),
        QStringLiteral("port=type@ms"));
    const QCommandLineOption unplugOption(
        QStringLiteral("unplug"),
        QStringLiteral("Pull the device out of a port MS ms after the start: PORT@MS, e.g. "
                       "1@4000. Repeatable."),
        QStringLiteral("port@ms"));
    const QCommandLineOption dozeOption(
        QStringLiteral("doze-after"),
        QStringLiteral("On the serial device and Bluetooth, drop a frame that comes MS or more "
                       "after the one before it, as bricks behind rfcomm are reported to do "
                       "after about 1500 ms of silence (0: never)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption failingPortOption(
        QStringLiteral("failing-port"),
        QStringLiteral("Input port 1..4 whose every READY_SI fails, so that the command holding "
                       "it is answered with an error reply. Repeatable."),
        QStringLiteral("port"));
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral("Append the JSON lines to this file "
                                                      "instead of standard output."),
                                       QStringLiteral("file"));
    parser.addOptions({serialOption,     nameOption,          addressOption,     beaconOption,
                       intervalOption,   valueOption,         loopOption,        unlockOption,
                       faultOption,      delayOption,         splitOption,       coalesceOption,
                       closeOption,      logOption,           batteryOption,     commandTimeOption,
                       noWifiOption,     serialDeviceOption,  serialPtyOption,   serialRateOption,
                       usbOption,        bluetoothOption,     deviceOption,      plugOption,
                       unplugOption,     operationTimeOption, discoveryToOption, dozeOption,
                       failingPortOption});
    parser.process(app);

    BrickSimulator sim;
    sim.setSerialNumber(parser.value(serialOption));
    sim.setName(parser.value(nameOption));
    sim.setDiscoveryInterval(parser.value(intervalOption).toInt());
    sim.setBeaconWhileConnected(parser.isSet(beaconOption));
    const QHostAddress address(parser.value(addressOption));
    const QHostAddress discoveryTo(parser.value(discoveryToOption));
    if (!isOneHost(discoveryTo)) {
        std::fprintf(stderr, "ev3sim: --discovery-to must be one host's address\n");
        return 2;
    }
    if (!address.isLoopback() && (!isOneHost(address) || !parser.isSet(discoveryToOption))) {
        std::fprintf(stderr, "ev3sim: --address must be a loopback address, or with "
                             "--discovery-to one address of this host\n");
        return 2;
    }
    sim.setAddress(address);
    sim.setDiscoveryTarget(discoveryTo);
    sim.setReplyDelay(parser.value(delayOption).toInt());
    sim.setSplitReplies(parser.isSet(splitOption));
    sim.setCoalesceReplies(parser.value(coalesceOption).toInt());
    sim.setCloseAfterFrames(parser.value(closeOption).toInt());
    sim.setCommandTime(parser.value(commandTimeOption).toInt());
    sim.setOperationTime(parser.value(operationTimeOption).toInt());
    sim.setSerialRate(parser.value(serialRateOption).toInt());
    sim.setDozeAfter(parser.value(dozeOption).toInt());
    for (const QString &text : parser.values(failingPortOption)) {
        bool ok = false;
        const int port = text.toInt(&ok);
        if (!ok || port < 1 || port > 4) {
            std::fprintf(stderr, "ev3sim: bad --failing-port %s\n", qPrintable(text));
            return 2;
        }
        sim.setPortFailing(port - 1, true);
    }

    BrickSettings::UnlockMode unlock = BrickSettings::AcceptUnlock;
    if (!parseEnum(parser.value(unlockOption), &unlock)) {
        std::fprintf(stderr, "ev3sim: unknown unlock mode\n");
        return 2;
    }
    sim.setUnlockMode(unlock);
    BrickSettings::ReplyFault fault = BrickSettings::NoFault;
    if (!parseEnum(parser.value(faultOption), &fault)) {
        std::fprintf(stderr, "ev3sim: unknown reply fault\n");
        return 2;
    }
    sim.setReplyFault(fault);
    sim.setLoopValues(parser.isSet(loopOption));

    for (const QString &option : parser.values(valueOption)) {
        const int eq = option.indexOf(QLatin1Char('='));
        const QString where = option.left(qMax(0, eq));
        const int colon = where.indexOf(QLatin1Char(':'));
        const int port = where.left(colon).toInt() - 1;
        bool modeOk = true;
        const int mode = colon < 0 ? -1 : where.mid(colon + 1).toInt(&modeOk);
        QVector<float> values;
        bool ok = eq > 0 && port >= 0 && port <= 3 && modeOk && mode >= -1 && mode <= 7;
        const QStringList parts = option.mid(eq + 1).split(QLatin1Char(','));
        for (const QString &part : parts) {
            bool partOk = false;
            const float v = part.toFloat(&partOk);
            ok = ok && partOk;
            values.append(v);
        }
        if (!ok) {
            std::fprintf(stderr, "ev3sim: bad --value %s\n", qPrintable(option));
            return 2;
        }
        if (mode < 0)
            sim.setPortValues(port, values);
        else
            sim.setModeValues(port, mode, values);
    }
    if (parser.isSet(batteryOption)) {
        QVector<float> volts;
        QVector<int> percent;
        for (const QString &pair : parser.value(batteryOption).split(QLatin1Char(','))) {
            bool voltsOk = false, percentOk = false;
            volts.append(pair.section(QLatin1Char('/'), 0, 0).toFloat(&voltsOk));
            percent.append(pair.section(QLatin1Char('/'), 1, 1).toInt(&percentOk));
            if (!voltsOk || !percentOk) {
                std::fprintf(stderr, "ev3sim: bad --battery %s\n", qPrintable(pair));
                return 2;
            }
        }
        sim.setBatteryValues(volts, percent);
    }

    const QList<QPair<QCommandLineOption, BrickDeviceOption::Form>> deviceForms{
        {deviceOption, BrickDeviceOption::Device},
        {plugOption, BrickDeviceOption::Plug},
        {unplugOption, BrickDeviceOption::Unplug}};
    QList<QPair<BrickDeviceOption, BrickDeviceOption::Form>> devices;
    for (const auto &form : deviceForms) {
        for (const QString &text : parser.values(form.first)) {
            BrickDeviceOption option;
            QString why;
            if (!BrickDeviceOption::parse(text, form.second, &option, &why)) {
                std::fprintf(stderr, "ev3sim: bad --%s: %s\n",
                             qPrintable(form.first.names().constFirst()), qPrintable(why));
                return 2;
            }
            devices.append({option, form.second});
        }
    }

    QFile logFile;
    if (parser.isSet(logOption)) {
        logFile.setFileName(parser.value(logOption));
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            std::fprintf(stderr, "ev3sim: cannot open %s\n", qPrintable(logFile.fileName()));
            return 2;
        }
    } else {
        logFile.open(stdout, QIODevice::WriteOnly | QIODevice::Text);
    }
    QObject::connect(&sim, &BrickSimulator::logLine, &app, [&logFile](const QString &line) {
        logFile.write(line.toUtf8() + '\n');
        logFile.flush();
    });

    // Times of plugging count from here, with the log in place.
    for (const auto &device : qAsConst(devices)) {
        const BrickDeviceOption &option = device.first;
        switch (device.second) {
        case BrickDeviceOption::Device:
            sim.setDeviceType(option.port, option.type);
            break;
        case BrickDeviceOption::Plug:
            sim.plugDevice(option.port, option.type, option.atMs);
            break;
        case BrickDeviceOption::Unplug:
            sim.unplugDevice(option.port, option.atMs);
            break;
        }
    }

    if (!parser.isSet(noWifiOption) && !sim.start())
        return 1;
    if ((parser.isSet(serialDeviceOption) || parser.isSet(serialPtyOption)) &&
        !sim.openSerial(parser.value(serialDeviceOption)))
        return 1;
    if (parser.isSet(usbOption) && !sim.plugUsb(parser.value(usbOption)))
        return 1;
    if (parser.isSet(bluetoothOption) && !sim.openBluetooth(parser.value(bluetoothOption)))
        return 1;
    return app.exec();
}
