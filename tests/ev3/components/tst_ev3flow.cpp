// End to end: qzplatform loads ev3module and runs the EV3 demo flow while ev3sim plays the brick
// on its fixed ports, or as a serial device, on USB, or on Bluetooth's channel. The trace must show
// both sensors at the poll rate with the brick's values, and the brick's log the motor and tone
// commands of the flow's injections, byte for byte. A host that the brick's USB node or serial
// device does not let in says so, once, and what to do.

#include "tracereader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <unistd.h>

class tst_Ev3Flow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoFlow_data();
    void demoFlow();
    void refusedAccess_data();
    void refusedAccess();
    void motorStopsAtHostEnd();
    void laterKindsFlow();
    void linkLinesInTheTrace_data();
    void linkLinesInTheTrace();

private:
    static void startProgram(QProcess &process, const QString &file, const QStringList &args,
                             const QStringList &env = {});
    // Waits for the brick's line that holds ready ("listening" on Wi-Fi).
    static bool startBrick(QProcess &brick, const QStringList &args, QByteArray &brickOut,
                           const QByteArray &ready = "listening");
    static QList<QJsonObject> events(const QByteArray &lines);
};

void tst_Ev3Flow::startProgram(QProcess &process, const QString &file, const QStringList &args,
                               const QStringList &extraEnv)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The programs' own exit-time leaks are not what this test looks at.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    for (const QString &pair : extraEnv)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(file, args);
}

// Starts the brick simulator and waits until it says it listens; its output so far goes to
// brickOut.
bool tst_Ev3Flow::startBrick(QProcess &brick, const QStringList &args, QByteArray &brickOut,
                             const QByteArray &ready)
{
    startProgram(brick, QStringLiteral(EV3SIM_FILE), args);
    if (!brick.waitForStarted(5000))
        return false;
    const bool settled = QTest::qWaitFor(
        [&] {
            brickOut += brick.readAllStandardOutput();
            return brickOut.contains(ready) || brick.state() != QProcess::Running;
        },
        5000);
    if (!settled)
        qWarning("ev3sim did not say that it listens within 5 s");
    else if (brick.state() != QProcess::Running)
        qWarning("ev3sim: %s", brick.readAllStandardError().constData());
    return settled && brick.state() == QProcess::Running;
}

QList<QJsonObject> tst_Ev3Flow::events(const QByteArray &lines)
{
    QList<QJsonObject> out;
    QString why;
    if (!TraceReader::readAll(lines, out, &why))
        qWarning("not JSON lines: %s", qPrintable(why));
    return out;
}

void tst_Ev3Flow::demoFlow_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("wifi") << "wifi";
    QTest::newRow("serial") << "serial";
    // With EV3_LINK unset, as on Wi-Fi: a brick on USB is taken when there is one.
    QTest::newRow("usb") << "usb";
    // By address, through the stand-in of the RFCOMM socket.
    QTest::newRow("bluetooth") << "bluetooth";
}

void tst_Ev3Flow::demoFlow()
{
    QFETCH(QString, transport);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList brickArgs{"--interval", "100",           "--value",  "1=12.5,30,55.5",
                          "--value",    "2=5,5,3,0,4",   "--device", "1=ultrasonic",
                          "--device",   "2=colour",      "--device", "A=large-motor",
                          "--device",   "C=medium-motor"};
    QStringList env;
    QByteArray ready = "listening";
    if (transport == QLatin1String("serial")) {
        const QString device = dir.filePath(QStringLiteral("rfcomm0"));
        brickArgs << "--no-wifi"
                  << "--serial-device" << device;
        env << QStringLiteral("EV3_LINK=serial:") + device;
        ready = "\"serial\"";
    } else if (transport == QLatin1String("usb")) {
        brickArgs << "--no-wifi"
                  << "--usb" << dir.path();
        env << QStringLiteral("EV3_SYSFS_ROOT=") + dir.filePath("sys")
            << QStringLiteral("EV3_DEV_ROOT=") + dir.filePath("dev");
        ready = "\"plugged\"";
    } else if (transport == QLatin1String("bluetooth")) {
        const QString socket = dir.filePath(QStringLiteral("rfcomm"));
        brickArgs << "--no-wifi"
                  << "--bluetooth" << socket;
        env << QStringLiteral("EV3_LINK=bluetooth:00:16:53:3F:0C:1E")
            << QStringLiteral("EV3_BLUETOOTH_STANDIN=") + socket;
        ready = "\"bluetooth\"";
    }
    QProcess brick;
    QByteArray brickOut;
    QVERIFY(startBrick(brick, brickArgs, brickOut, ready));

    QProcess platform;
    startProgram(
        platform, QStringLiteral(QZPLATFORM_FILE),
        {"--listen", "127.0.0.1:0", "--plugin-dir", PLUGIN_DIR, "--flow", FLOW_FILE, "--trace"},
        env);
    QVERIFY(platform.waitForStarted(5000));
    QTest::qWait(3000);
    platform.terminate();
    QVERIFY(platform.waitForFinished(10000));
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000));
    brickOut += brick.readAllStandardOutput();

    // The trace: each output's values in order, and when they came; the module's log.
    QHash<QString, QVariantList> values;
    QHash<QString, QList<qint64>> times;
    QStringList logged;
    int created = 0;
    for (const QJsonObject &event : events(platform.readAllStandardOutput())) {
        const QString kind = event.value("event").toString();
        if (kind == "instanceCreated")
            ++created;
        if (kind == "log")
            logged << event.value("instance").toString() + QLatin1Char('|') +
                          event.value("line").toString();
        if (kind == "output") {
            const QString from = event.value("from").toString();
            values[from] << event.value("value").toVariant();
            times[from] << qint64(event.value("t").toDouble());
        }
    }
    QVERIFY2(created == 4, platform.readAllStandardError().constData());
    // What is on the brick's ports, once at the connection; every instance has its device, so
    // none says a word about its port. (A slow machine may add the line on skipped polls.)
    const QStringList ports =
        logged.filter(QRegularExpression(QStringLiteral("\\|EV3 ports: |^[^|]+\\|.* on port ")));
    QVERIFY2(ports == QStringList{"|EV3 ports: 1 ultrasonic, 2 colour, 3 empty, 4 empty; A large "
                                  "motor, B empty, C medium motor, D empty"},
             qPrintable(logged.join(QLatin1Char('\n'))));

    // Distance: the brick's script in order, then its last value, at about ten a second.
    const QVariantList distance = values.value("distance.distance");
    QVERIFY2(distance.size() >= 10, qPrintable(QString::number(distance.size())));
    QCOMPARE(distance.mid(0, 4), QVariantList({12.5, 30.0, 55.5, 55.5}));
    const QList<qint64> at = times.value("distance.distance");
    const double perSecond = (at.size() - 1) * 1000.0 / qMax<qint64>(1, at.last() - at.first());
    QVERIFY2(perSecond > 5 && perSecond < 15, qPrintable(QString::number(perSecond)));

    // Colour 5, 5, 3, 0, 4: marks within one reply go out as one value.
    QCOMPARE(values.value("color.colorRed").mid(0, 3), QVariantList({true, true, false}));
    QCOMPARE(values.value("color.colorGreen").mid(0, 3), QVariantList({true, false, false}));
    const QVariantList yellow = values.value("color.colorYellow");
    QVERIFY(yellow.size() >= 3);
    QVERIFY(!yellow.contains(false));
    QVERIFY(values.value("color.colorBlack").isEmpty());

    // The brick's log: reads of both ports, then the injected motor and tone commands, as they
    // are decoded and as they came.
    QStringList motor;
    QStringList tones;
    QSet<QString> reads;
    QStringList commands; // the frames that want no reply, as hex
    for (const QJsonObject &entry : events(brickOut)) {
        const QString kind = entry.value("event").toString();
        if (kind == "frame" && entry.value("dir").toString() == "in" &&
            entry.value("type").toInt() == 0x80) {
            QCOMPARE(entry.value("via").toString(), transport);
            commands << entry.value("hex").toString();
        }
        if (kind == "read")
            reads << QStringLiteral("port %1 mode %2")
                         .arg(entry.value("port").toInt())
                         .arg(entry.value("mode").toInt());
        if (kind == "motor") {
            const QString op = entry.value("op").toString();
            QString text = QStringLiteral("%1 %2").arg(op).arg(entry.value("ports").toInt());
            if (entry.contains(op))
                text += QStringLiteral(" %1").arg(entry.value(op).toInt());
            motor << text;
        }
        if (kind == "tone")
            tones << QStringLiteral("%1 Hz %2 ms volume %3")
                         .arg(entry.value("frequency").toInt())
                         .arg(entry.value("duration").toInt())
                         .arg(entry.value("volume").toInt());
    }
    QCOMPARE(reads, QSet<QString>({"port 0 mode 0", "port 1 mode 2"}));
    QCOMPARE(motor, QStringList({"polarity 5 -1", "power 5 40", "start 5", "polarity 5 -1",
                                 "power 5 80", "polarity 5 -1", "power 5 0", "stop 5"}));
    QCOMPARE(tones, QStringList({"440 Hz 200 ms volume 80", "880 Hz 200 ms volume 80"}));
    // Motor A and C (mask 05): polarity and power 40, start, power 80, power 0 and stop; the
    // tones of instance 4 at volume 80 for 200 ms: 440 Hz, then 880 Hz.
    QCOMPARE(commands,
             QStringList({"13 00 00 00 80 00 00 a7 81 00 81 05 81 ff a4 81 00 81 05 81 28",
                          "0a 00 00 00 80 00 00 a6 81 00 81 05",
                          "0f 00 04 00 80 00 00 94 01 81 50 82 b8 01 82 c8 00",
                          "13 00 00 00 80 00 00 a7 81 00 81 05 81 ff a4 81 00 81 05 81 50",
                          "0f 00 04 00 80 00 00 94 01 81 50 82 70 03 82 c8 00",
                          "13 00 00 00 80 00 00 a7 81 00 81 05 81 ff a4 81 00 81 05 81 00",
                          "0c 00 00 00 80 00 00 a3 81 00 81 05 81 01"}));
}

void tst_Ev3Flow::refusedAccess_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("error"); // its start; %1 is the node
    QTest::newRow("usb") << "usb"
                         << "Permission denied on %1: the EV3's udev rule gives the logged-in "
                            "user access; install it";
    QTest::newRow("serial") << "serial"
                            << "Permission denied on %1, or another program has it open: add "
                               "your user to the group that owns it";
}

void tst_Ev3Flow::refusedAccess()
{
    // The brick's node lets nobody in, as one without the udev rule or the group does. Root, whom
    // no mode refuses, runs the host as another user.
    QFETCH(QString, transport);
    QFETCH(QString, error);
    QString program = QStringLiteral(QZPLATFORM_FILE);
    QStringList args{"--listen", "127.0.0.1:0", "--plugin-dir", PLUGIN_DIR, "--flow", FLOW_FILE};
    if (::geteuid() == 0) {
        const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
        if (QProcess::execute(QStringLiteral("setpriv"), asNobody + QStringList{"true"}) != 0)
            QSKIP("root cannot run a program as another user here (setpriv)");
        args = asNobody + QStringList{program} + args;
        program = QStringLiteral("setpriv");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Others may look into the folder, as into /dev and /sys; only the node refuses them.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    QStringList brickArgs{"--no-wifi"};
    QStringList env;
    QString node;
    QByteArray ready;
    if (transport == QLatin1String("usb")) {
        node = dir.filePath(QStringLiteral("dev/hidraw0"));
        brickArgs << "--usb" << dir.path();
        env << QStringLiteral("EV3_LINK=usb")
            << QStringLiteral("EV3_SYSFS_ROOT=") + dir.filePath("sys")
            << QStringLiteral("EV3_DEV_ROOT=") + dir.filePath("dev");
        ready = "\"plugged\"";
    } else {
        node = dir.filePath(QStringLiteral("rfcomm0"));
        brickArgs << "--serial-device" << node;
        env << QStringLiteral("EV3_LINK=serial:") + node;
        ready = "\"serial\"";
    }
    QProcess brick;
    QByteArray brickOut;
    QVERIFY(startBrick(brick, brickArgs, brickOut, ready));
    QVERIFY(QFile::setPermissions(node, QFileDevice::Permissions()));

    QProcess platform;
    startProgram(platform, program, args, env);
    QVERIFY(platform.waitForStarted(5000));
    // The module tries again every second.
    QTest::qWait(2500);
    platform.terminate();
    QVERIFY(platform.waitForFinished(10000));
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000));
    brickOut += brick.readAllStandardOutput();

    // Said once, with the node and what to do; the brick never heard from the host.
    const QString said = QString::fromLocal8Bit(platform.readAllStandardError());
    // In the link's category, and in the module's log that the platform shows.
    QVERIFY2(said.count("ev3.link: " + error.arg(node)) == 1, qPrintable(said));
    QVERIFY2(said.count("framework.module: Ev3LegoModule: " + error.arg(node)) == 1,
             qPrintable(said));
    for (const QJsonObject &entry : events(brickOut)) {
        QVERIFY2(entry.value("event").toString() != QLatin1String("frame"),
                 qPrintable(entry.value("hex").toString()));
        QVERIFY(entry.value("event").toString() != QLatin1String("usb") ||
                entry.value("state").toString() != QLatin1String("open"));
    }
}

void tst_Ev3Flow::motorStopsAtHostEnd()
{
    // The host ends on SIGTERM with a motor running: the brick must see it stopped.
    QProcess brick;
    QByteArray brickOut;
    QVERIFY(startBrick(brick, {"--interval", "100"}, brickOut));

    QProcess platform;
    startProgram(
        platform, QStringLiteral(QZPLATFORM_FILE),
        {"--listen", "127.0.0.1:0", "--plugin-dir", PLUGIN_DIR, "--flow", MOTOR_STOP_FLOW_FILE});
    QVERIFY(platform.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT((brickOut += brick.readAllStandardOutput()).contains("\"start\""),
                             10000);
    platform.terminate();
    QVERIFY(platform.waitForFinished(10000));
    QCOMPARE(platform.exitStatus(), QProcess::NormalExit);
    QTRY_VERIFY_WITH_TIMEOUT((brickOut += brick.readAllStandardOutput()).contains("\"stop\"") ||
                                 brickOut.contains("\"closed\""),
                             5000);
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000));
    brickOut += brick.readAllStandardOutput();

    QStringList motor;
    for (const QJsonObject &entry : events(brickOut)) {
        if (entry.value("event").toString() != "motor")
            continue;
        const QString op = entry.value("op").toString();
        QString text = QStringLiteral("%1 %2").arg(op).arg(entry.value("ports").toInt());
        if (entry.contains(op))
            text += QStringLiteral(" %1").arg(entry.value(op).toInt());
        motor << text;
    }
    QCOMPARE(motor, QStringList({"polarity 3 -1", "power 3 40", "start 3", "polarity 3 -1",
                                 "power 3 0", "stop 3"}));
}

void tst_Ev3Flow::laterKindsFlow()
{
    // Gyro, light intensity (reflected and ambient), motor rotation and battery through
    // qzplatform: each output follows the brick's script, the rotation the motor's power.
    QProcess brick;
    QByteArray brickOut;
    QVERIFY(startBrick(brick,
                       {"--interval", "100", "--value", "1:3=0,0,15,30,45,30,90,0", "--value",
                        "2:0=40,45,50", "--value", "2:1=5,6", "--battery", "8.1/95,8/94,7.9/93",
                        "--device", "1=gyro", "--device", "2=colour", "--device", "A=large-motor"},
                       brickOut));

    QProcess platform;
    startProgram(platform, QStringLiteral(QZPLATFORM_FILE),
                 {"--listen", "127.0.0.1:0", "--plugin-dir", PLUGIN_DIR, "--flow", KINDS_FLOW_FILE,
                  "--trace"});
    QVERIFY(platform.waitForStarted(5000));
    QTest::qWait(3500);
    platform.terminate();
    QVERIFY(platform.waitForFinished(10000));
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000));
    brickOut += brick.readAllStandardOutput();

    QHash<QString, QList<double>> values;
    int created = 0;
    for (const QJsonObject &event : events(platform.readAllStandardOutput())) {
        const QString kind = event.value("event").toString();
        if (kind == "instanceCreated")
            ++created;
        if (kind == "output")
            values[event.value("from").toString()] << event.value("value").toDouble();
    }
    QVERIFY2(created == 6, platform.readAllStandardError().constData());

    // Sent only when they change: each script once through, in order.
    QCOMPARE(values.value("gyro.angle"), QList<double>({0, 15, 45, 90}));
    QCOMPARE(values.value("gyro.rate"), QList<double>({0, 30, 0}));
    QCOMPARE(values.value("light.intensity"), QList<double>({40, 45, 50}));
    QCOMPARE(values.value("ambient.intensity"), QList<double>({5, 6}));
    QList<double> volts;
    for (double v : values.value("battery.voltage"))
        volts << qRound(v * 1000) / 1000.0;
    QCOMPARE(volts, QList<double>({8.1, 8, 7.9}));
    QCOMPARE(values.value("battery.percent"), QList<double>({95, 94, 93}));

    // The wheel stands, turns at 50 % (500 degrees a second here), stops, and the reset
    // brings the count back to 0.
    QCOMPARE(values.value("rotation.speed"), QList<double>({0, 50, 0}));
    const QList<double> degrees = values.value("rotation.degrees");
    QVERIFY2(degrees.size() >= 4, qPrintable(QString::number(degrees.size())));
    QCOMPARE(degrees.first(), 0.0);
    QCOMPARE(degrees.last(), 0.0);
    const double top = *std::max_element(degrees.begin(), degrees.end());
    QVERIFY2(top > 300 && top < 700, qPrintable(QString::number(top)));
    const int peak = int(degrees.indexOf(top));
    for (int i = 1; i <= peak; ++i)
        QVERIFY2(degrees.at(i) > degrees.at(i - 1), qPrintable(QString::number(i)));

    QStringList motor;
    for (const QJsonObject &entry : events(brickOut))
        if (entry.value("event").toString() == "motor")
            motor << entry.value("op").toString();
    QCOMPARE(motor, QStringList(
                        {"polarity", "power", "start", "polarity", "power", "stop", "clearCount"}));
}

void tst_Ev3Flow::linkLinesInTheTrace_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("wifi") << "wifi";
    QTest::newRow("serial") << "serial";
}

void tst_Ev3Flow::linkLinesInTheTrace()
{
    // What the link does reaches the platform's trace as the module's log: the search, the
    // connection, its loss and why, and the retries after it said once, not once a second.
    QFETCH(QString, transport);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("rfcomm0"));
    QStringList brickArgs{"--device", "1=ultrasonic", "--device", "2=colour"};
    QStringList env;
    QByteArray ready = "listening";
    if (transport == QLatin1String("serial")) {
        brickArgs << "--no-wifi"
                  << "--serial-device" << device;
        env << QStringLiteral("EV3_LINK=serial:") + device;
        ready = "\"serial\"";
    }
    QProcess brick;
    QByteArray brickOut;
    QVERIFY(startBrick(brick, brickArgs, brickOut, ready));

    QProcess platform;
    startProgram(
        platform, QStringLiteral(QZPLATFORM_FILE),
        {"--listen", "127.0.0.1:0", "--plugin-dir", PLUGIN_DIR, "--flow", FLOW_FILE, "--trace"},
        env);
    QVERIFY(platform.waitForStarted(5000));
    QByteArray trace;
    QVERIFY(QTest::qWaitFor(
        [&] {
            trace += platform.readAllStandardOutput();
            return trace.contains("Connected to the EV3 over");
        },
        5000));
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000));
    // Gone with the brick: a pseudo-terminal of another program may get its number.
    QFile::remove(device);
    // The module tries again every second meanwhile.
    QTest::qWait(3500);
    platform.terminate();
    QVERIFY(platform.waitForFinished(10000));
    trace += platform.readAllStandardOutput();

    QStringList lines; // the module's own, in order
    for (const QJsonObject &event : events(trace))
        if (event.value("event").toString() == "log" &&
            event.value("instance").toString().isEmpty())
            lines << event.value("line").toString();
    const QString all = lines.join(QLatin1Char('\n'));
    const auto count = [&](const QString &start) {
        return int(std::count_if(lines.cbegin(), lines.cend(),
                                 [&](const QString &l) { return l.startsWith(start); }));
    };
    const QString connected = transport == QLatin1String("serial")
                                  ? "Connected to the EV3 over serial: " + device + ", named EV3"
                                  : QStringLiteral("Connected to the EV3 over Wi-Fi: 0016533F0C1E "
                                                   "at 127.0.0.1");
    const QString lost = transport == QLatin1String("serial")
                             ? "Lost the EV3 over serial (" + device +
                                   ", named EV3): The serial "
                                   "device " +
                                   device + " is gone."
                             : QStringLiteral("Lost the EV3 over Wi-Fi (0016533F0C1E at "
                                              "127.0.0.1): ");
    const QString looking = transport == QLatin1String("serial")
                                ? "Looking for an EV3 on serial " + device
                                : QStringLiteral("Looking for an EV3 on USB and Wi-Fi");
    QVERIFY2(count(connected) == 1, qPrintable(all));
    QVERIFY2(count(lost) == 1, qPrintable(all));
    QVERIFY2(lines.indexOf(connected) < lines.indexOf(QRegularExpression("^Lost the EV3 .*")),
             qPrintable(all));
    // Once at the start and once after the loss, however often the module retried.
    QVERIFY2(count(looking) == 2, qPrintable(all));
    if (transport == QLatin1String("serial")) {
        QVERIFY2(count("Opening serial " + device) == 2, qPrintable(all));
        QVERIFY2(count("No serial device " + device) <= 1, qPrintable(all));
    } else {
        QVERIFY2(count("EV3 brick 0016533F0C1E named EV3 at 127.0.0.1") == 1, qPrintable(all));
    }
}

QTEST_GUILESS_MAIN(tst_Ev3Flow)
#include "tst_ev3flow.moc"