// The module over each of the brick's links against the brick simulator: a USB cable pulled and
// plugged back, a serial device and a Bluetooth brick that go away and come back, a slow brick
// under 32 sensors polled at 10 Hz, where the send queue keeps the brick's backlog flat and a
// motor command quick, a robot whose reads go to the brick together and come back each to its
// own instance, and a serial or Bluetooth link kept awake through a pause.
#include "categorylog.h"
#include "ev3battery.h"
#include "ev3brickfixture.h"
#include "ev3gyrosensor.h"
#include "ev3legocomponent.h"
#include "ev3lightsensor.h"
#include "ev3motor.h"
#include "ev3motorrotation.h"
#include "ev3readbatch.h"
#include "ev3sensorbutton.h"
#include "ev3sensordistance.h"
#include "fixedports.h"

#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

const QString brickAddress = QStringLiteral("00:16:53:3F:0C:1E");
// The motor on port A at power 50: polarity and power in one frame.
const QByteArray power50 =
    QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 32");

} // namespace

class tst_Ev3Transports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { suiteSysfs = qgetenv("EV3_SYSFS_ROOT"); }
    void init();
    void cleanup();

    void usbUnpluggedAndBack();
    void usbUnpluggedInAWrite();
    void chosenUsbBrick_data();
    void chosenUsbBrick();
    void usbBrickOfAnotherName();
    void brickNamedOverSerialAndBluetooth_data();
    void brickNamedOverSerialAndBluetooth();
    void deviceGoneAndBack_data();
    void deviceGoneAndBack();
    void silentBrickRetried_data();
    void silentBrickRetried();
    void usbBrickTakenWhileSearchingWifi();
    void slowBrick_data();
    void slowBrick();
    void overloadedBrick();
    void robotReadsCombined_data();
    void robotReadsCombined();
    void aloneReadIsItsOwnFrame_data();
    void aloneReadIsItsOwnFrame();
    void linkKeptAwake_data();
    void linkKeptAwake();

private:
    QByteArray suiteSysfs;
    // Makes the brick reachable over the transport ("wifi", "serial", "usb", "bluetooth"), points
    // EV3_LINK at it, creates an instance of the kind and waits until the link is Connected over
    // it.
    quint16 connectOver(const QString &transport, quint32 typeId);
    // Where the serial device and the Bluetooth stand-in are.
    QString devicePath() const { return dir->filePath(QStringLiteral("rfcomm0")); }
    int valuesOf(quint16 id) const { return values.value(id); }
    void countValues(quint16 id);
    // The robot of a small rover on the brick: a distance, a light, a touch and a gyro sensor on
    // ports 1 to 4, each port with values of its own, the rotation of the drive motors on A and
    // B, the battery, and the drive motors; made over the transport, with the brick taking
    // CommandMs a command. Returns the instances by name ("motor", "distance", ...).
    QHash<QString, quint16> makeRobot(const QString &transport);
    // The request frames the brick took in, without the link's own and the port surveys.
    QList<QByteArray> readsAtBrick() const;
    static constexpr int CommandMs = 25;

    std::unique_ptr<Ev3BrickFixture> f;
    std::unique_ptr<QTemporaryDir> dir;
    QHash<quint16, int> values; // replies that reached each instance
    QHash<quint16, int> errors; // error replies that reached each instance
};

void tst_Ev3Transports::init()
{
    // Wi-Fi binds the brick's fixed ports, and so does the search of EV3_LINK unset.
    QZ_FIXED_PORTS_ENTRY(QByteArray(QTest::currentDataTag()).startsWith("wifi") ||
                         QTest::currentTestFunction() ==
                             QByteArray("usbBrickTakenWhileSearchingWifi"));
    f = std::make_unique<Ev3BrickFixture>();
    dir = std::make_unique<QTemporaryDir>();
    values.clear();
    errors.clear();
}

void tst_Ev3Transports::cleanup()
{
    f.reset();
    dir.reset();
    qunsetenv("EV3_LINK");
    qunsetenv("EV3_BRICK");
    qunsetenv("EV3_DEV_ROOT");
    qunsetenv("EV3_BLUETOOTH_STANDIN");
    // The suite's own: a sysfs without bricks.
    qputenv("EV3_SYSFS_ROOT", suiteSysfs);
}

void tst_Ev3Transports::countValues(quint16 id)
{
    auto *component = qobject_cast<Ev3LegoComponent *>(f->module->component(id));
    if (!component)
        return;
    connect(component, &Ev3LegoComponent::readyReply, this, [this, id](quint8 type) {
        if (type == Ev3ReplyStream::ReplyOk)
            ++values[id];
        else
            ++errors[id];
    });
}

quint16 tst_Ev3Transports::connectOver(const QString &transport, quint32 typeId)
{
    QString expected;
    if (transport == QLatin1String("wifi")) {
        qputenv("EV3_LINK", "wifi");
        if (!f->startBrick())
            return 0;
        expected = QStringLiteral("Wi-Fi");
    } else if (transport == QLatin1String("serial")) {
        if (!f->sim()->openSerial(devicePath()))
            return 0;
        qputenv("EV3_LINK", ("serial:" + devicePath()).toUtf8());
        expected = QStringLiteral("serial");
    } else if (transport == QLatin1String("bluetooth")) {
        if (!f->sim()->openBluetooth(devicePath()))
            return 0;
        qputenv("EV3_BLUETOOTH_STANDIN", QFile::encodeName(devicePath()));
        qputenv("EV3_LINK", ("bluetooth:" + brickAddress).toUtf8());
        expected = QStringLiteral("Bluetooth");
    } else {
        if (!f->sim()->plugUsb(dir->path()))
            return 0;
        qputenv("EV3_SYSFS_ROOT", QFile::encodeName(dir->filePath(QStringLiteral("sys"))));
        qputenv("EV3_DEV_ROOT", QFile::encodeName(dir->filePath(QStringLiteral("dev"))));
        qputenv("EV3_LINK", "usb");
        expected = QStringLiteral("USB");
    }
    const quint16 id = f->module->createComponent(typeId);
    countValues(id);
    return f->waitForState(Ev3::Connected) && f->link()->transport() == expected ? id : 0;
}

void tst_Ev3Transports::usbUnpluggedAndBack()
{
    QStringList states;
    QObject watching; // ends the watch before states goes
    connect(f->link(), &Ev3::connectionStateChanged, &watching, [this, &states] {
        states << QMetaEnum::fromType<Ev3::ConnectionState>().valueToKey(
            f->link()->connectionState());
    });
    f->sim()->setPortValue(0, 7.0f);
    const quint16 id = connectOver(QStringLiteral("usb"), Ev3SensorDistance::TypeId);
    QVERIFY(id);
    QCOMPARE(f->link()->serialNumber(), f->sim()->settings().serial);
    QTRY_VERIFY(valuesOf(id) > 2);
    QCOMPARE(f->value<float>(id, QStringLiteral("distance")), 7.0f);

    states.clear();
    f->sim()->unplugUsb();
    QTRY_COMPARE(f->link()->connectionState(), Ev3::Searching);
    QCOMPARE(f->link()->error(), QStringLiteral("Ev3 was unplugged from USB."));
    // It waits for the brick: no drop to Disconnected, the error stays.
    QTest::qWait(Ev3::UsbScanMs + 200);
    QCOMPARE(states, QStringList{"Searching"});
    QCOMPARE(f->link()->error(), QStringLiteral("Ev3 was unplugged from USB."));

    f->sim()->setPortValue(0, 9.0f);
    QVERIFY(f->sim()->plugUsb(dir->path()));
    QVERIFY(f->waitForState(Ev3::Connected, Ev3::UsbScanMs + 3000));
    QVERIFY(f->link()->error().isEmpty());
    QTRY_COMPARE(f->value<float>(id, QStringLiteral("distance")), 9.0f);
    QCOMPARE(f->sim()->record().usbOpens, 2);
}

void tst_Ev3Transports::usbUnpluggedInAWrite()
{
    // The cable is pulled between two writes: the write that meets it loses the channel, and
    // whatever a handler of the link's signals sends meanwhile goes nowhere, not to the unopened
    // TCP socket of Wi-Fi, nor does it leave a reply awaited while the link searches.
    QVERIFY(connectOver(QStringLiteral("usb"), Ev3Motor::TypeId));
    QVERIFY(f->waitForPorts());
    QStringList warnings;
    static QStringList *seen = nullptr;
    seen = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg && seen)
                *seen << text;
        });
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        seen = nullptr;
    });
    QObject watching; // ends the watch before the test's locals go
    int sentFromSignal = 0;
    connect(f->link(), &Ev3::errorChanged, &watching, [&] {
        ++sentFromSignal;
        f->link()->sendCommand(QByteArray::fromHex("A6 00 01"), true);
        f->link()->sendDirectCommand(
            QByteArray::fromHex("0D 00 07 00 00 04 00 99 1D 00 00 00 00 01 60"));
    });
    f->sim()->unplugUsb();
    f->link()->sendCommand(QByteArray::fromHex("A6 00 01"), true);
    QCOMPARE(f->link()->connectionState(), Ev3::Searching);
    QCOMPARE(f->link()->error(), QStringLiteral("Ev3 was unplugged from USB."));
    QCOMPARE(f->link()->errorReason(), Ev3::UnpluggedError);
    QVERIFY(sentFromSignal > 0);
    QTest::qWait(Ev3::ReplyTimeoutMs + 300);
    QCOMPARE(f->link()->connectionState(), Ev3::Searching);
    QCOMPARE(f->link()->error(), QStringLiteral("Ev3 was unplugged from USB."));
    QVERIFY2(warnings.filter(QStringLiteral("not open")).isEmpty(),
             qPrintable(warnings.join(QLatin1Char('\n'))));
}

void tst_Ev3Transports::chosenUsbBrick_data()
{
    QTest::addColumn<QString>("wanted"); // EV3_BRICK
    QTest::addColumn<bool>("nameAsked");
    QTest::addColumn<QString>("brick"); // how the connection's log line names it

    const QString node = QStringLiteral(" at %1/dev/hidraw0");
    QTest::newRow("none named") << "" << false << "0016533F0C1E" + node;
    // The serial number is in sysfs: nothing needs asking.
    QTest::newRow("its serial number") << "00:16:53:3f:0c:1e" << false << "0016533F0C1E" + node;
    QTest::newRow("its name") << "Rover" << true << "0016533F0C1E named Rover" + node;
    QTest::newRow("its name in another case")
        << "ROVER" << true << "0016533F0C1E named Rover" + node;
}

void tst_Ev3Transports::chosenUsbBrick()
{
    QFETCH(QString, wanted);
    QFETCH(bool, nameAsked);
    QFETCH(QString, brick);
    CategoryLog log("ev3.link");
    qputenv("EV3_BRICK", wanted.toUtf8());
    f->sim()->setName(QStringLiteral("Rover"));
    f->sim()->setPortValue(0, 5.0f);
    const quint16 id = connectOver(QStringLiteral("usb"), Ev3SensorDistance::TypeId);
    QVERIFY(id);
    QVERIFY2(log.lines.contains("Connected to the EV3 over USB: " + brick.arg(dir->path())),
             qPrintable(log.lines.join('\n')));
    QTRY_COMPARE(f->value<float>(id, QStringLiteral("distance")), 5.0f);
    // The name read goes before anything else, and only when a name may be meant.
    const QList<QByteArray> frames = f->sim()->record().frames;
    QCOMPARE(frames.first() == Ev3Frames::brickNameRead(), nameAsked);
    QCOMPARE(frames.count(Ev3Frames::brickNameRead()), nameAsked ? 1 : 0);
}

void tst_Ev3Transports::usbBrickOfAnotherName()
{
    CategoryLog log("ev3.link");
    qputenv("EV3_BRICK", "Scout");
    f->sim()->setName(QStringLiteral("Rover"));
    QVERIFY(f->sim()->plugUsb(dir->path()));
    qputenv("EV3_SYSFS_ROOT", QFile::encodeName(dir->filePath(QStringLiteral("sys"))));
    qputenv("EV3_DEV_ROOT", QFile::encodeName(dir->filePath(QStringLiteral("dev"))));
    qputenv("EV3_LINK", "usb");
    f->module->createComponent(Ev3SensorDistance::TypeId);
    const QString ignored = QStringLiteral("Ignoring EV3 brick 0016533F0C1E named Rover on USB "
                                           "%1/dev/hidraw0: EV3_BRICK is Scout")
                                .arg(dir->path());
    QTRY_VERIFY2(log.lines.contains(ignored), qPrintable(log.lines.join('\n')));
    // Passed over, it is not asked again while it stays plugged in; the search goes on.
    QTest::qWait(2 * Ev3::UsbScanMs + 200);
    QCOMPARE(f->link()->connectionState(), Ev3::Searching);
    QCOMPARE(log.lines.count(ignored), 1);
    QCOMPARE(f->sim()->record().frames, QList<QByteArray>{Ev3Frames::brickNameRead()});
    QCOMPARE(f->sim()->record().usbOpens, 1);

    // Renamed and plugged in again, it is asked again, and is the one.
    f->sim()->unplugUsb();
    f->sim()->setName(QStringLiteral("Scout"));
    QTest::qWait(Ev3::UsbScanMs + 200);
    QVERIFY(f->sim()->plugUsb(dir->path()));
    QVERIFY(f->waitForState(Ev3::Connected, Ev3::UsbScanMs + 3000));
    QCOMPARE(f->sim()->record().usbOpens, 2);
    QCOMPARE(f->sim()->record().frames.count(Ev3Frames::brickNameRead()), 2);
}

void tst_Ev3Transports::brickNamedOverSerialAndBluetooth_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<BrickSettings::ReplyFault>("fault");
    QTest::addColumn<QString>("named"); // how the connection's log line ends

    QTest::newRow("serial") << "serial" << BrickSettings::NoFault << ", named Rover";
    QTest::newRow("bluetooth") << "bluetooth" << BrickSettings::NoFault << ", named Rover";
    QTest::newRow("serial, an error reply")
        << "serial" << BrickSettings::ErrorReply << ", name unknown";
    QTest::newRow("bluetooth, no reply")
        << "bluetooth" << BrickSettings::HoldReplies << ", name unknown";
}

void tst_Ev3Transports::brickNamedOverSerialAndBluetooth()
{
    QFETCH(QString, transport);
    QFETCH(BrickSettings::ReplyFault, fault);
    QFETCH(QString, named);
    CategoryLog log("ev3.link");
    f->sim()->setName(QStringLiteral("Rover"));
    f->sim()->setReplyFault(fault);
    // A motor sends nothing that wants a reply: the only reads are the link's and the module's.
    QVERIFY(connectOver(transport, Ev3Motor::TypeId));
    const QString line = QStringLiteral("Connected to the EV3 over %1: %2%3")
                             .arg(f->link()->transport(),
                                  transport == "bluetooth" ? brickAddress : devicePath(), named);
    QTRY_VERIFY2_WITH_TIMEOUT(log.lines.contains(line), qPrintable(log.lines.join('\n')),
                              Ev3::NameTimeoutMs + 2000);
    // The connection did not wait for the name, and stands without it.
    QCOMPARE(f->link()->connectionState(), Ev3::Connected);
    QCOMPARE(log.lines.filter(QStringLiteral("Connected to the EV3")).size(), 1);
    QCOMPARE(f->sim()->record().frames.count(Ev3Frames::brickNameRead()), 1);
}

void tst_Ev3Transports::deviceGoneAndBack_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("goneError");
    QTest::addColumn<QString>("missingError"); // its start; %1 is the device or the address
    QTest::newRow("serial") << "serial"
                            << "The serial device %1 is gone."
                            << "No serial device %1";
    QTest::newRow("bluetooth") << "bluetooth"
                               << "The Bluetooth connection to %1 ended."
                               << "The brick %1 does not answer on Bluetooth";
}

void tst_Ev3Transports::deviceGoneAndBack()
{
    QFETCH(QString, transport);
    QFETCH(QString, goneError);
    QFETCH(QString, missingError);
    const bool bluetooth = transport == QLatin1String("bluetooth");
    const QString target = bluetooth ? brickAddress : devicePath();
    QStringList errors;
    QObject watching; // ends the watch before errors goes
    connect(f->link(), &Ev3::errorChanged, &watching, [this, &errors] {
        if (!f->link()->error().isEmpty())
            errors << f->link()->error();
    });
    f->sim()->setPortValue(0, 3.0f);
    const quint16 id = connectOver(transport, Ev3SensorDistance::TypeId);
    QVERIFY(id);
    QTRY_VERIFY(valuesOf(id) > 2);

    // The brick is switched off: the device goes, then retries find no brick.
    if (bluetooth)
        f->sim()->closeBluetooth();
    else
        f->sim()->closeSerial();
    QVERIFY(f->waitForState(Ev3::Disconnected));
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, Ev3LegoModule::RestartDelayMs + 3000);
    QCOMPARE(errors.first(), goneError.arg(target));
    QVERIFY2(errors.last().startsWith(missingError.arg(target)), qPrintable(errors.last()));
    // Said once however often the link tries again.
    QTest::qWait(2 * Ev3LegoModule::RestartDelayMs);
    QCOMPARE(errors.size(), 2);

    // Back on: the next retry connects.
    f->sim()->setPortValue(0, 4.0f);
    QVERIFY(bluetooth ? f->sim()->openBluetooth(devicePath()) : f->sim()->openSerial(devicePath()));
    QVERIFY(f->waitForState(Ev3::Connected, Ev3LegoModule::RestartDelayMs + 3000));
    QVERIFY(f->link()->error().isEmpty());
    QTRY_COMPARE(f->value<float>(id, QStringLiteral("distance")), 4.0f);
}

void tst_Ev3Transports::silentBrickRetried_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("serial") << "serial";
    QTest::newRow("usb") << "usb";
    QTest::newRow("bluetooth") << "bluetooth";
}

void tst_Ev3Transports::silentBrickRetried()
{
    QFETCH(QString, transport);
    f->sim()->setPortValue(0, 3.0f);
    const quint16 id = connectOver(transport, Ev3SensorDistance::TypeId);
    QVERIFY(id);
    QTRY_VERIFY(valuesOf(id) > 2);

    // Out of range: the device stays, but nothing comes back. The watchdog gives it up.
    f->sim()->setReplyFault(BrickSettings::HoldReplies);
    QVERIFY(f->waitForState(Ev3::Disconnected, Ev3::ReplyTimeoutMs + 2000));
    QCOMPARE(f->link()->error(), QStringLiteral("Ev3 stopped answering."));

    // Back in range: the module's next try connects, and values come again.
    f->sim()->setPortValue(0, 4.0f);
    f->sim()->setReplyFault(BrickSettings::NoFault);
    QVERIFY(f->waitForState(Ev3::Connected, Ev3LegoModule::RestartDelayMs + 3000));
    const QHash<QString, QString> names{
        {"serial", "serial"}, {"usb", "USB"}, {"bluetooth", "Bluetooth"}};
    QCOMPARE(f->link()->transport(), names.value(transport));
    QVERIFY(f->link()->error().isEmpty());
    QTRY_COMPARE(f->value<float>(id, QStringLiteral("distance")), 4.0f);
    if (transport == QLatin1String("usb"))
        QCOMPARE(f->sim()->record().usbOpens, 2);
}

void tst_Ev3Transports::usbBrickTakenWhileSearchingWifi()
{
    // EV3_LINK unset: no brick on USB yet, so the Wi-Fi search runs, and finds nothing.
    QStringList states;
    QObject watching; // ends the watch before states goes
    connect(f->link(), &Ev3::connectionStateChanged, &watching, [this, &states] {
        states << QMetaEnum::fromType<Ev3::ConnectionState>().valueToKey(
            f->link()->connectionState());
    });
    qputenv("EV3_SYSFS_ROOT", QFile::encodeName(dir->filePath(QStringLiteral("sys"))));
    qputenv("EV3_DEV_ROOT", QFile::encodeName(dir->filePath(QStringLiteral("dev"))));
    f->sim()->setPortValue(0, 6.0f);
    const quint16 id = f->module->createComponent(Ev3SensorDistance::TypeId);
    countValues(id);
    QTest::qWait(Ev3::UsbScanMs + 200);
    QCOMPARE(states, QStringList{"Searching"});
    QUdpSocket probe;
    QVERIFY2(!probe.bind(QHostAddress::LocalHost, Ev3::DiscoveryPort),
             "the Wi-Fi search does not listen");

    // Plugged in meanwhile: taken, and the Wi-Fi search ends.
    QVERIFY(f->sim()->plugUsb(dir->path()));
    QVERIFY(f->waitForState(Ev3::Connected, Ev3::UsbScanMs + 3000));
    QCOMPARE(f->link()->transport(), QStringLiteral("USB"));
    QCOMPARE(states, QStringList({"Searching", "Connecting", "Connected"}));
    QTRY_COMPARE(f->value<float>(id, QStringLiteral("distance")), 6.0f);
    QVERIFY2(probe.bind(QHostAddress::LocalHost, Ev3::DiscoveryPort),
             "the Wi-Fi search still listens");
}

void tst_Ev3Transports::slowBrick_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("wifi") << "wifi";
    QTest::newRow("serial, at Bluetooth's rate") << "serial";
    QTest::newRow("usb") << "usb";
    QTest::newRow("bluetooth, at Bluetooth's rate") << "bluetooth";
}

void tst_Ev3Transports::slowBrick()
{
    QFETCH(QString, transport);
    // A brick that takes 25 ms a command (about what Bluetooth allows) can answer 40 commands a
    // second; 32 sensors at 10 Hz ask for 320 reads.
    constexpr int Sensors = 32;
    f->sim()->setLogEnabled(false);
    f->sim()->setPortValue(0, 10.0f);
    f->sim()->setCommandTime(CommandMs);
    f->sim()->setSerialRate(2000);
    const quint16 motor = connectOver(transport, Ev3Motor::TypeId);
    QVERIFY(motor);
    QList<quint16> sensors;
    for (int i = 0; i < Sensors; ++i) {
        sensors << f->module->createComponent(Ev3SensorDistance::TypeId);
        countValues(sensors.last());
    }
    QTest::qWait(1500);

    // A motor command under that load reaches the motor behind the read in flight, not
    // behind a backlog of reads: counted in what the brick took in, not by the clock.
    QVERIFY(f->module->receiveValue(motor, QStringLiteral("inValue"), 50.0f));
    QTRY_VERIFY(f->sim()->record().ran.contains(power50));
    QTest::qWait(500);

    const BrickRecord r = f->sim()->record();
    QCOMPARE(f->link()->connectionState(), Ev3::Connected);
    const int at = r.frames.lastIndexOf(power50);
    QVERIFY(at >= 0);
    // One request is in flight at a time; one more only if a stalled machine made the link give
    // one up while the brick still held it. Unpaced, hundreds.
    QVERIFY2(r.requestsAhead.at(at) <= 2, qPrintable(QString::number(r.requestsAhead.at(at))));
    // The brick never had more than the request it works on, the next one and the motor's
    // two frames; unpaced, thousands would pile up.
    QVERIFY2(r.largestBacklog <= 4, qPrintable(QString::number(r.largestBacklog)));
    QVERIFY2(r.backlog <= 4, qPrintable(QString::number(r.backlog)));
    // The link held at most one read in flight and one waiting per sensor and for the survey.
    QVERIFY2(f->link()->largestQueueDepth() <= 2 * (Sensors + 1),
             qPrintable(QString::number(f->link()->largestQueueDepth())));
    // The reads that waited went together, so every sensor got most of its turns: ten a
    // second asked, against forty commands a second that the brick can take for all of them.
    QVERIFY(f->link()->combinedCommands() > 0);
    for (quint16 id : qAsConst(sensors))
        QVERIFY2(valuesOf(id) >= 10,
                 qPrintable(QStringLiteral("%1: %2").arg(id).arg(valuesOf(id))));
}

void tst_Ev3Transports::overloadedBrick()
{
    // A brick slower than one poll interval a command: a sensor's next poll waits behind its
    // last read, still unanswered, and the one after it is skipped, however the reads are
    // combined.
    CategoryLog log("ev3.link");
    f->sim()->setLogEnabled(false);
    f->sim()->setPortValue(0, 10.0f);
    f->sim()->setCommandTime(150);
    const quint16 first = connectOver(QStringLiteral("usb"), Ev3SensorDistance::TypeId);
    QVERIFY(first);
    for (int i = 0; i < 7; ++i)
        countValues(f->module->createComponent(Ev3SensorDistance::TypeId));
    QTest::qWait(1500);
    QCOMPARE(f->link()->connectionState(), Ev3::Connected);
    QVERIFY2(f->link()->skippedRequests() > 8,
             qPrintable(QString::number(f->link()->skippedRequests())));
    QCOMPARE(log.lines.filter(QStringLiteral("The brick answers slower than it is asked")).size(),
             1);
    // One read in flight and one waiting per instance and for the port survey.
    QVERIFY2(f->link()->largestQueueDepth() <= 2 * 9,
             qPrintable(QString::number(f->link()->largestQueueDepth())));
    QVERIFY(valuesOf(first) > 0);
}

QHash<QString, quint16> tst_Ev3Transports::makeRobot(const QString &transport)
{
    BrickSimulator *sim = f->sim();
    const int devices[] = {30, 29, 16, 32}; // ultrasonic, colour, touch, gyro
    for (int port = 0; port < 4; ++port)
        sim->setDeviceType(port, devices[port]);
    sim->setDeviceType(BrickExecutor::FirstOutputPort, 7); // large motors
    sim->setDeviceType(BrickExecutor::FirstOutputPort + 1, 7);
    sim->setPortValue(0, 42.0f);
    sim->setPortValue(1, 17.0f);
    sim->setPortValue(2, 1.0f);
    sim->setModeValues(3, 3, {90.0f, 5.0f});
    sim->setBatteryValues({7.5f}, {64});
    sim->setCommandTime(CommandMs);
    sim->setSerialRate(2000);
    QHash<QString, quint16> robot;
    robot.insert(QStringLiteral("motor"), connectOver(transport, Ev3Motor::TypeId));
    if (!robot.value(QStringLiteral("motor")))
        return {};
    const QList<QPair<QString, quint32>> kinds{
        {"distance", Ev3SensorDistance::TypeId}, {"light", Ev3LightSensor::TypeId},
        {"touch", Ev3SensorButton::TypeId},      {"gyro", Ev3GyroSensor::TypeId},
        {"rotationA", Ev3MotorRotation::TypeId}, {"rotationB", Ev3MotorRotation::TypeId},
        {"battery", Ev3Battery::TypeId}};
    for (const auto &kind : kinds) {
        const quint16 id = f->module->createComponent(kind.second);
        countValues(id);
        robot.insert(kind.first, id);
    }
    f->module->receiveValue(robot.value("light"), QStringLiteral("port"), 2);
    f->module->receiveValue(robot.value("touch"), QStringLiteral("port"), 3);
    f->module->receiveValue(robot.value("gyro"), QStringLiteral("port"), 4);
    f->module->receiveValue(robot.value("rotationB"), QStringLiteral("port"), 2);
    // Read as often as the others (its own default is every 5 s).
    f->module->receiveValue(robot.value("battery"), QStringLiteral("timeout"), 100);
    f->module->receiveValue(robot.value("motor"), QStringLiteral("portB"), true);
    return robot;
}

QList<QByteArray> tst_Ev3Transports::readsAtBrick() const
{
    QList<QByteArray> reads;
    for (const QByteArray &frame : f->sim()->record().frames) {
        if (frame.size() > 4 && quint8(frame.at(4)) == 0x00 && frame != Ev3Frames::portSurvey() &&
            frame != Ev3Frames::brickNameRead() && frame != Ev3Frames::keepAwake())
            reads << frame;
    }
    return reads;
}

void tst_Ev3Transports::robotReadsCombined_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("touchFails"); // every read of port 3 is answered with an error
    for (const char *transport : {"wifi", "serial", "usb", "bluetooth"}) {
        QTest::newRow(transport) << transport << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, port 3 failing").arg(transport)))
            << transport << true;
    }
}

void tst_Ev3Transports::robotReadsCombined()
{
    QFETCH(QString, transport);
    QFETCH(bool, touchFails);
    f->sim()->setPortFailing(2, touchFails);
    const QHash<QString, quint16> robot = makeRobot(transport);
    QVERIFY(!robot.isEmpty());
    QVERIFY(f->waitForPorts());
    // Only the motor on A turns: its rotation counts, B's stays 0.
    QVERIFY(f->module->receiveValue(robot.value("motor"), QStringLiteral("portB"), false));
    QVERIFY(f->module->receiveValue(robot.value("motor"), QStringLiteral("inValue"), 50.0f));
    QTest::qWait(500);
    f->sim()->clearRecords();
    values.clear();
    errors.clear();
    constexpr int RunMs = 2000;
    QTest::qWait(RunMs);

    // Counted at the brick: fewer commands than the reads they answered.
    const QList<QByteArray> reads = readsAtBrick();
    int served = 0;
    for (auto it = robot.cbegin(); it != robot.cend(); ++it)
        served += valuesOf(it.value()) + errors.value(it.value());
    QVERIFY2(reads.size() * 3 < served * 2,
             qPrintable(QStringLiteral("%1 commands for %2 reads").arg(reads.size()).arg(served)));
    int widest = 0;
    for (const QByteArray &frame : reads) {
        Ev3ReadBatch::Read read;
        if (Ev3ReadBatch::parse(frame, &read))
            widest = qMax(widest, read.operations.size());
    }
    QVERIFY2(widest >= 4, qPrintable(QString::number(widest)));

    // Each instance its own port's values, and at least half of its reads a second.
    for (auto it = robot.cbegin(); it != robot.cend(); ++it) {
        if (it.key() == QLatin1String("motor"))
            continue;
        const bool failing = touchFails && it.key() == QLatin1String("touch");
        QVERIFY2(failing || valuesOf(it.value()) >= RunMs / 100 / 2,
                 qPrintable(QStringLiteral("%1: %2").arg(it.key()).arg(valuesOf(it.value()))));
        // Only the read that fails sees the error.
        QCOMPARE(errors.value(it.value()) > 0, failing);
    }
    QCOMPARE(f->value<float>(robot.value("distance"), QStringLiteral("distance")), 42.0f);
    QCOMPARE(f->value<float>(robot.value("light"), QStringLiteral("intensity")), 17.0f);
    QCOMPARE(f->value<bool>(robot.value("touch"), QStringLiteral("onPressButton")), !touchFails);
    QCOMPARE(f->value<float>(robot.value("gyro"), QStringLiteral("angle")), 90.0f);
    QCOMPARE(f->value<float>(robot.value("gyro"), QStringLiteral("rate")), 5.0f);
    QVERIFY(f->value<float>(robot.value("rotationA"), QStringLiteral("degrees")) != 0.0f);
    QCOMPARE(f->value<float>(robot.value("rotationA"), QStringLiteral("speed")), -50.0f);
    QCOMPARE(f->value<float>(robot.value("rotationB"), QStringLiteral("degrees")), 0.0f);
    QCOMPARE(f->value<float>(robot.value("battery"), QStringLiteral("voltage")), 7.5f);
    QCOMPARE(f->value<float>(robot.value("battery"), QStringLiteral("percent")), 64.0f);
    QCOMPARE(f->link()->connectionState(), Ev3::Connected);
}

void tst_Ev3Transports::aloneReadIsItsOwnFrame_data()
{
    QTest::addColumn<QString>("transport");
    for (const char *transport : {"wifi", "serial", "usb", "bluetooth"})
        QTest::newRow(transport) << transport;
}

void tst_Ev3Transports::aloneReadIsItsOwnFrame()
{
    // A read that waits alone goes out as it always has, byte for byte, on every link.
    QFETCH(QString, transport);
    f->sim()->setPortValue(1, 3.0f);
    const quint16 id = connectOver(transport, Ev3SensorDistance::TypeId);
    QVERIFY(id);
    QVERIFY(f->module->receiveValue(id, QStringLiteral("port"), 2));
    QVERIFY(f->waitForPorts());
    f->sim()->clearRecords();
    QTRY_VERIFY(readsAtBrick().size() >= 3);
    QByteArray expected = QByteArray::fromHex("0D 00 00 00 00 04 00 99 1D 00 01 00 00 01 60");
    expected[2] = char(id & 0xFF);
    expected[3] = char(id >> 8);
    for (const QByteArray &frame : readsAtBrick())
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    QTRY_COMPARE(f->value<float>(id, QStringLiteral("distance")), 3.0f);
}

void tst_Ev3Transports::linkKeptAwake_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("keptAwake");
    QTest::newRow("serial") << "serial" << true;
    QTest::newRow("bluetooth") << "bluetooth" << true;
    // USB does not doze: nothing is sent for it.
    QTest::newRow("usb") << "usb" << false;
}

void tst_Ev3Transports::linkKeptAwake()
{
    // A brick behind rfcomm drops a command after 1.5 s of silence; a flow of motors alone
    // sends nothing for as long as its input does not change.
    QFETCH(QString, transport);
    QFETCH(bool, keptAwake);
    f->sim()->setDozeAfter(1500);
    QList<quint16> handedOn; // the counters of every reply the link handed on
    QObject watching;        // ends the watch before handedOn goes
    connect(f->link(), &Ev3::replyReceived, &watching,
            [&handedOn](unsigned short id) { handedOn << id; });
    const quint16 motor = connectOver(transport, Ev3Motor::TypeId);
    QVERIFY(motor);
    QVERIFY(f->waitForPorts());
    QTest::qWait(5000);
    QVERIFY(f->module->receiveValue(motor, QStringLiteral("inValue"), 50.0f));
    QTRY_VERIFY(f->sim()->record().ran.contains(power50));
    const BrickRecord r = f->sim()->record();
    QCOMPARE(r.dozedFrames, 0);
    const int kept = r.frames.count(Ev3Frames::keepAwake());
    if (keptAwake)
        QVERIFY2(kept >= 4 && kept <= 6, qPrintable(QString::number(kept)));
    else
        QCOMPARE(kept, 0);
    // The brick's answers to them reach no instance: the link hands on only the surveys'.
    QCOMPARE(handedOn.count(Ev3Frames::PortSurveyCounter), handedOn.size());
    QCOMPARE(values.value(motor), 0);
    QCOMPARE(f->link()->connectionState(), Ev3::Connected);
}

QTEST_GUILESS_MAIN(tst_Ev3Transports)
#include "tst_ev3transports.moc"
