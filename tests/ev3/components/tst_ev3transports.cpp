// The module over each of the brick's links against the brick simulator: a USB cable pulled and
// plugged back, a serial device and a Bluetooth brick that go away and come back, and a slow
// brick under 32 sensors polled at 10 Hz, where the send queue keeps the brick's backlog flat
// and a motor command quick.
#include "categorylog.h"
#include "ev3brickfixture.h"
#include "ev3legocomponent.h"
#include "ev3motor.h"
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

    std::unique_ptr<Ev3BrickFixture> f;
    std::unique_ptr<QTemporaryDir> dir;
    QHash<quint16, int> values; // replies that reached each instance
};

void tst_Ev3Transports::init()
{
    // Wi-Fi binds the brick's fixed ports, and so does the search of EV3_LINK unset.
    QZ_FIXED_PORTS_ENTRY(QTest::currentDataTag() == QByteArray("wifi") ||
                         QTest::currentTestFunction() ==
                             QByteArray("usbBrickTakenWhileSearchingWifi"));
    f = std::make_unique<Ev3BrickFixture>();
    dir = std::make_unique<QTemporaryDir>();
    values.clear();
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
    if (component)
        connect(component, &Ev3LegoComponent::readyResponse, this, [this, id] { ++values[id]; });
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
    // A brick that takes 25 ms a command (about what Bluetooth allows) can answer 40 reads a
    // second; 32 sensors at 10 Hz ask for 320.
    constexpr int CommandMs = 25;
    constexpr int Sensors = 32;
    CategoryLog log("ev3.link");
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
    // The link held one read per sensor at most, and skipped the rest.
    QVERIFY2(f->link()->largestQueueDepth() <= Sensors,
             qPrintable(QString::number(f->link()->largestQueueDepth())));
    // Many skips, and one line that says so for the run.
    QVERIFY2(f->link()->skippedRequests() > Sensors,
             qPrintable(QString::number(f->link()->skippedRequests())));
    QCOMPARE(log.lines.filter(QStringLiteral("The brick answers slower than it is asked")).size(),
             1);
    // Every sensor got its turn.
    for (quint16 id : qAsConst(sensors))
        QVERIFY2(valuesOf(id) > 0, qPrintable(QString::number(id)));
}

QTEST_GUILESS_MAIN(tst_Ev3Transports)
#include "tst_ev3transports.moc"
