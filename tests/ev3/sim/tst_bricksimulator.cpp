#include "bricksimulatorthread.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

const QByteArray unlockRequest = "GET /target?sn=0016533F0C1E VMTP1.0\nProtocol: EV3";
const QByteArray readPort0 = QByteArray::fromHex("0D 00 07 00 00 04 00 99 1D 00 00 00 00 01 60");

// Everything that arrives within ms, for checks that something does not come.
QByteArray readFor(QTcpSocket &socket, int ms)
{
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (socket.waitForReadyRead(int(qMax<qint64>(1, ms - timer.elapsed()))))
            bytes += socket.readAll();
    }
    return bytes + socket.readAll();
}

// Reads until n bytes have come or the time is up.
QByteArray readBytes(QTcpSocket &socket, int n, int ms = 2000)
{
    QByteArray bytes = socket.readAll();
    QElapsedTimer timer;
    timer.start();
    while (bytes.size() < n && timer.elapsed() < ms) {
        if (socket.waitForReadyRead(int(qMax<qint64>(1, ms - timer.elapsed()))))
            bytes += socket.readAll();
    }
    return bytes;
}

} // namespace

class tst_BrickSimulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void discoveryRepeatsUntilAnswered();
    void unlock_data();
    void unlock();
    void keepsReadingUntilTheRequest();
    void anyDiscoveryAnswerCounts();
    void holdsReplies();
    void beaconsWhileConnected();
    void ownLoopbackAddress();
    void discoveryGoesWhereTold();
    void tachoFollowsTheMotor();
    void batteryAndModeScripts();
    void replies_data();
    void replies();
    void scriptedValues_data();
    void scriptedValues();
    void closesAfterFrames();
    void operationTimeCountsEachOperation();
    void logsMotorsAndTones();
    void devicesPluggedAtGivenTimes();
    void dozesAfterSilence();

private:
    bool connectUnlocked(QTcpSocket &socket);

    std::unique_ptr<BrickSimulatorThread> brick;
};

void tst_BrickSimulator::init()
{
    brick = std::make_unique<BrickSimulatorThread>();
    brick->simulator()->setDiscoveryInterval(50);
}

void tst_BrickSimulator::cleanup()
{
    brick.reset();
}

bool tst_BrickSimulator::connectUnlocked(QTcpSocket &socket)
{
    socket.connectToHost(QHostAddress::LocalHost, BrickSimulator::CommandPort);
    if (!socket.waitForConnected(2000))
        return false;
    socket.write(unlockRequest);
    return readBytes(socket, 16) == "Accept:EV340\r\n\r\n";
}

void tst_BrickSimulator::discoveryRepeatsUntilAnswered()
{
    QUdpSocket link;
    QVERIFY(link.bind(QHostAddress(QHostAddress::LocalHost), BrickSimulator::DiscoveryPort));
    QVERIFY(brick->start());

    for (int i = 0; i < 2; ++i) {
        QVERIFY(link.waitForReadyRead(1000));
        const QNetworkDatagram datagram = link.receiveDatagram();
        QCOMPARE(datagram.data(), QByteArray("Serial-Number: 0016533F0C1E\r\nPort: 5555\r\n"
                                             "Name: EV3\r\nProtocol: EV3\r\n"));
        QCOMPARE(datagram.data().mid(15, 12), QByteArray("0016533F0C1E"));
        QCOMPARE(datagram.senderAddress(), QHostAddress(QHostAddress::LocalHost));
        if (i == 1)
            link.writeDatagram("1", datagram.senderAddress(), quint16(datagram.senderPort()));
    }
    QTRY_COMPARE(brick->simulator()->record().discoveryAnswers, 1);
    while (link.hasPendingDatagrams())
        link.receiveDatagram();
    QVERIFY(!link.waitForReadyRead(300));
}

void tst_BrickSimulator::unlock_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("inPieces");

    const int accept = BrickSettings::AcceptUnlock;
    const QByteArray accepted("Accept:EV340\r\n\r\n");
    QTest::newRow("accepted") << accept << unlockRequest << accepted << true << true << false;
    QTest::newRow("accepted in pieces")
        << accept << unlockRequest << accepted << true << true << true;
    // The firmware looks for "ET /target?sn=" only.
    QTest::newRow("another serial number")
        << accept << QByteArray("GET /target?sn=000000000000 VMTP1.0\nProtocol: EV3") << accepted
        << true << false << false;
    QTest::newRow("lower case, colons, CR LF")
        << accept << QByteArray("GET /target?sn=00:16:53:3f:0c:1e VMTP1.0\r\nProtocol: EV3\r\n")
        << accepted << true << false << false;
    QTest::newRow("a frame first")
        << accept << readPort0 + unlockRequest << accepted << true << false << false;
    QTest::newRow("refused") << int(BrickSettings::RefuseUnlock) << unlockRequest
                             << QByteArray("Denied:EV340\r\n\r\n") << false << true << false;
    QTest::newRow("ignored") << int(BrickSettings::IgnoreUnlock) << unlockRequest << QByteArray()
                             << false << true << false;
    QTest::newRow("no request") << accept << QByteArray("GET / HTTP/1.0\r\n\r\n") << QByteArray()
                                << false << false << false;
}

void tst_BrickSimulator::unlock()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(bool, unlocked);
    QFETCH(bool, exact);
    QFETCH(bool, inPieces);
    brick->setUnlockMode(BrickSettings::UnlockMode(mode));
    QVERIFY(brick->start());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, BrickSimulator::CommandPort);
    QVERIFY(socket.waitForConnected(2000));
    if (inPieces) {
        // Cut inside "ET /target?sn=": nothing to answer yet.
        socket.write(request.left(10));
        QVERIFY(socket.waitForBytesWritten(1000));
        QCOMPARE(readFor(socket, 100), QByteArray());
        socket.write(request.mid(10));
    } else {
        socket.write(request);
    }
    QCOMPARE(answer.isEmpty() ? readFor(socket, 300) : readBytes(socket, answer.size()), answer);
    QCOMPARE(brick->simulator()->record().unlocked, unlocked);
    QCOMPARE(brick->simulator()->record().unlockExact, exact);
    // Frames count only after the unlock.
    socket.write(readPort0);
    QTest::qWait(100);
    QCOMPARE(brick->simulator()->record().frameCount, unlocked ? 1 : 0);
}

void tst_BrickSimulator::keepsReadingUntilTheRequest()
{
    // A real brick says nothing to other bytes and unlocks when the request comes after them.
    QVERIFY(brick->start());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, BrickSimulator::CommandPort);
    QVERIFY(socket.waitForConnected(2000));
    socket.write("hello\n");
    QCOMPARE(readFor(socket, 150), QByteArray());
    QVERIFY(!brick->simulator()->record().unlocked);
    socket.write(unlockRequest);
    QCOMPARE(readBytes(socket, 16), QByteArray("Accept:EV340\r\n\r\n"));
    QVERIFY(brick->simulator()->record().unlocked);
}

void tst_BrickSimulator::replies_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("reply"); // empty: no reply

    const int none = BrickSettings::NoFault;
    QTest::newRow("value") << none << readPort0
                           << QByteArray::fromHex("07 00 07 00 02 00 00 48 41");
    QTest::newRow("error reply") << int(BrickSettings::ErrorReply) << readPort0
                                 << QByteArray::fromHex("07 00 07 00 04 00 00 00 00");
    QTest::newRow("short error reply") << int(BrickSettings::ShortErrorReply) << readPort0
                                       << QByteArray::fromHex("03 00 07 00 04");
    QTest::newRow("unknown counter") << int(BrickSettings::UnknownCounter) << readPort0
                                     << QByteArray::fromHex("07 00 FF FF 02 00 00 48 41");
    QTest::newRow("truncated") << int(BrickSettings::TruncatedReply) << readPort0
                               << QByteArray::fromHex("07 00 07 00 02 00");
    QTest::newRow("empty port") << none
                                << QByteArray::fromHex(
                                       "0D 00 07 00 00 04 00 99 1D 00 03 00 00 01 60")
                                << QByteArray::fromHex("07 00 07 00 02 00 00 C0 7F");
    QTest::newRow("invalid port") << none
                                  << QByteArray::fromHex(
                                         "0D 00 07 00 00 04 00 99 1D 00 04 00 00 01 60")
                                  << QByteArray::fromHex("07 00 07 00 04 00 00 00 00");
    QTest::newRow("result beyond the global bytes")
        << none << QByteArray::fromHex("0D 00 07 00 00 02 00 99 1D 00 00 00 00 01 60")
        << QByteArray::fromHex("05 00 07 00 04 00 00");
    QTest::newRow("unknown opcode, reply wanted")
        << none << QByteArray::fromHex("06 00 09 00 00 04 00 02")
        << QByteArray::fromHex("07 00 09 00 04 00 00 00 00");
    QTest::newRow("opNOP, reply wanted") << none << QByteArray::fromHex("06 00 09 00 00 00 00 01")
                                         << QByteArray::fromHex("03 00 09 00 02");
    // opUI_READ GET_IBATT into 8 global bytes: not modelled, answered like the firmware.
    QTest::newRow("unmodelled opcode, 8 global bytes")
        << none << QByteArray::fromHex("08 00 0A 00 00 08 00 81 02 60")
        << QByteArray::fromHex("0B 00 0A 00 04 00 00 00 00 00 00 00 00");
    QTest::newRow("no reply wanted")
        << none << QByteArray::fromHex("0A 00 00 00 80 00 00 A6 81 00 81 01") << QByteArray();
    // Several operations: each writes where its own result variables say, and the reply holds
    // every global byte the command reserved.
    QTest::newRow("two reads, each in its place")
        << none
        << QByteArray::fromHex(
               "15 00 07 00 00 08 00 99 1D 00 00 00 00 01 60 99 1D 00 03 00 00 01 64")
        << QByteArray::fromHex("0B 00 07 00 02 00 00 48 41 00 00 C0 7F");
    QTest::newRow("a result past global byte 31")
        << none << QByteArray::fromHex("0E 00 07 00 00 28 00 99 1D 00 00 00 00 01 E1 24")
        << QByteArray::fromHex("2B 00 07 00 02") + QByteArray(36, '\0') +
               QByteArray::fromHex("00 00 48 41");
    // Input port 3 fails every read (setPortFailing): the whole command has an error reply.
    QTest::newRow("one failing read fails the command")
        << none
        << QByteArray::fromHex(
               "15 00 07 00 00 08 00 99 1D 00 00 00 00 01 60 99 1D 00 02 00 00 01 64")
        << QByteArray::fromHex("0B 00 07 00 04 00 00 00 00 00 00 00 00");
    QTest::newRow("a float off its alignment")
        << none << QByteArray::fromHex("0D 00 07 00 00 08 00 99 1D 00 00 00 00 01 62")
        << QByteArray::fromHex("0B 00 07 00 04 00 00 00 00 00 00 00 00");
}

void tst_BrickSimulator::replies()
{
    QFETCH(int, fault);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);
    brick->setPortValue(0, 12.5f);
    brick->simulator()->setPortEmpty(3);
    brick->simulator()->setPortFailing(2, true);
    brick->setReplyFault(BrickSettings::ReplyFault(fault));
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    socket.write(frame);
    QCOMPARE(readFor(socket, 150), reply);
    QCOMPARE(brick->frames(), QList<QByteArray>{frame});
}

void tst_BrickSimulator::anyDiscoveryAnswerCounts()
{
    QUdpSocket link;
    QVERIFY(link.bind(QHostAddress(QHostAddress::LocalHost), BrickSimulator::DiscoveryPort));
    QVERIFY(brick->start());
    QVERIFY(link.waitForReadyRead(1000));
    const QNetworkDatagram datagram = link.receiveDatagram();
    link.writeDatagram("hello", datagram.senderAddress(), quint16(datagram.senderPort()));
    QTRY_COMPARE(brick->simulator()->record().discoveryAnswers, 1);
    while (link.hasPendingDatagrams())
        link.receiveDatagram();
    QVERIFY(!link.waitForReadyRead(300));
}

void tst_BrickSimulator::holdsReplies()
{
    brick->setPortValue(0, 12.5f);
    brick->setReplyFault(BrickSettings::HoldReplies);
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    socket.write(readPort0);
    socket.write(readPort0);
    QCOMPARE(readFor(socket, 300), QByteArray());
    QCOMPARE(brick->simulator()->record().frameCount, 2);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

void tst_BrickSimulator::beaconsWhileConnected()
{
    brick->simulator()->setBeaconWhileConnected(true);
    QUdpSocket link;
    QVERIFY(link.bind(QHostAddress(QHostAddress::LocalHost), BrickSimulator::DiscoveryPort));
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    while (link.hasPendingDatagrams())
        link.receiveDatagram();
    QVERIFY(link.waitForReadyRead(1000));
    QVERIFY(brick->simulator()->record().clientConnected);
}

void tst_BrickSimulator::ownLoopbackAddress()
{
    // Several bricks on one machine: each on its own loopback address.
    brick->simulator()->setAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    QUdpSocket link;
    QVERIFY(link.bind(QHostAddress(QHostAddress::LocalHost), BrickSimulator::DiscoveryPort));
    QVERIFY(brick->start());
    QVERIFY(link.waitForReadyRead(1000));
    QCOMPARE(link.receiveDatagram().senderAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), BrickSimulator::CommandPort);
    QVERIFY(socket.waitForConnected(2000));
    socket.write(unlockRequest);
    QCOMPARE(readBytes(socket, 16), QByteArray("Accept:EV340\r\n\r\n"));
    QTcpSocket elsewhere;
    elsewhere.connectToHost(QHostAddress::LocalHost, BrickSimulator::CommandPort);
    QVERIFY(!elsewhere.waitForConnected(1000));
}

void tst_BrickSimulator::discoveryGoesWhereTold()
{
    // The link on another host (here another loopback address) gets the datagram; the usual
    // place gets none.
    brick->simulator()->setDiscoveryTarget(QHostAddress(QStringLiteral("127.0.0.3")));
    QUdpSocket link;
    QVERIFY(link.bind(QHostAddress(QStringLiteral("127.0.0.3")), BrickSimulator::DiscoveryPort));
    QUdpSocket usual;
    QVERIFY(usual.bind(QHostAddress(QHostAddress::LocalHost), BrickSimulator::DiscoveryPort));
    QVERIFY(brick->start());
    QVERIFY(link.waitForReadyRead(1000));
    QCOMPARE(link.receiveDatagram().data().mid(15, 12), QByteArray("0016533F0C1E"));
    QVERIFY(!usual.waitForReadyRead(200));
}

void tst_BrickSimulator::tachoFollowsTheMotor()
{
    brick->simulator()->setDeviceType(16, 7); // a large motor on A
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    // Degrees (mode 0) and speed (mode 2) of output port A, read on input port 16.
    const QByteArray readA =
        QByteArray::fromHex("15 00 09 00 00 08 00 99 1D 00 10 00 00 01 60 99 1D 00 10 00 02 01 64");
    auto read = [&](float *degrees, float *speed) {
        socket.write(readA);
        const QByteArray reply = readBytes(socket, 13);
        if (reply.size() != 13 || reply.at(4) != 0x02)
            return false;
        *degrees = qFromLittleEndian<float>(reply.constData() + 5);
        *speed = qFromLittleEndian<float>(reply.constData() + 9);
        return true;
    };
    float degrees = -1, speed = -1;
    QVERIFY(read(&degrees, &speed));
    QCOMPARE(degrees, 0.0f);
    QCOMPARE(speed, 0.0f);

    // Polarity -1 (the motor component's "revers" false), power 50, start on A.
    socket.write(
        QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 01 81 FF A4 81 00 81 01 81 32"));
    socket.write(QByteArray::fromHex("0A 00 00 00 80 00 00 A6 81 00 81 01"));
    QTest::qWait(300);
    QVERIFY(read(&degrees, &speed));
    QCOMPARE(speed, -50.0f);
    // 500 degrees a second at 50 %, backwards.
    QVERIFY2(degrees < -100 && degrees > -400, qPrintable(QString::number(double(degrees))));

    socket.write(QByteArray::fromHex("0C 00 00 00 80 00 00 A3 81 00 81 01 81 01"));
    float stopped = 0;
    QVERIFY(read(&stopped, &speed));
    QTest::qWait(100);
    float later = 0;
    QVERIFY(read(&later, &speed));
    QCOMPARE(later, stopped);
    QCOMPARE(speed, 0.0f);

    // opOUTPUT_CLR_COUNT on A.
    socket.write(QByteArray::fromHex("0A 00 00 00 80 00 00 B2 81 00 81 01"));
    QVERIFY(read(&degrees, &speed));
    QCOMPARE(degrees, 0.0f);
}

void tst_BrickSimulator::batteryAndModeScripts()
{
    brick->simulator()->setBatteryValues({7.5f, 7.25f}, {80, 70});
    brick->simulator()->setPortValue(1, 3.0f);
    brick->simulator()->setModeValues(1, 3, {10, 2, 20, 4});
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    const QByteArray battery = QByteArray::fromHex("0B 00 02 00 00 05 00 81 01 60 81 12 64");
    socket.write(battery);
    QCOMPARE(readBytes(socket, 10).toHex(' '),
             QByteArray::fromHex("08 00 02 00 02 00 00 F0 40 50").toHex(' '));
    socket.write(battery);
    QCOMPARE(readBytes(socket, 10).toHex(' '),
             QByteArray::fromHex("08 00 02 00 02 00 00 E8 40 46").toHex(' '));

    // The gyro's angle-and-rate mode takes two values of its own script per read; another
    // mode of the same port keeps the port's list.
    const QByteArray gyro = QByteArray::fromHex("0E 00 03 00 00 08 00 99 1D 00 01 00 03 02 60 64");
    socket.write(gyro);
    QCOMPARE(readBytes(socket, 13).toHex(' '),
             QByteArray::fromHex("0B 00 03 00 02 00 00 20 41 00 00 00 40").toHex(' '));
    socket.write(gyro);
    QCOMPARE(readBytes(socket, 13).toHex(' '),
             QByteArray::fromHex("0B 00 03 00 02 00 00 A0 41 00 00 80 40").toHex(' '));
    socket.write(QByteArray::fromHex("0D 00 07 00 00 04 00 99 1D 00 01 00 00 01 60"));
    QCOMPARE(readBytes(socket, 9).toHex(' '),
             QByteArray::fromHex("07 00 07 00 02 00 00 40 40").toHex(' '));
}

void tst_BrickSimulator::scriptedValues_data()
{
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QList<float>>("values");
    QTest::newRow("last repeats") << false << QList<float>({5, 5, 3, 0, 0, 0});
    QTest::newRow("looping") << true << QList<float>({5, 5, 3, 0, 5, 5});
}

void tst_BrickSimulator::scriptedValues()
{
    QFETCH(bool, loop);
    QFETCH(QList<float>, values);
    brick->simulator()->setPortValues(1, {5, 5, 3, 0});
    brick->simulator()->setLoopValues(loop);
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    QByteArray read = QByteArray::fromHex("0D 00 03 00 00 04 00 99 1D 00 01 00 02 01 60");
    QList<float> got;
    for (int i = 0; i < values.size(); ++i) {
        socket.write(read);
        const QByteArray reply = readBytes(socket, 9);
        QCOMPARE(reply.size(), 9);
        got << qFromLittleEndian<float>(reply.constData() + 5);
    }
    QCOMPARE(got, values);
}

void tst_BrickSimulator::operationTimeCountsEachOperation()
{
    // No command time: only the operations cost, 60 ms each, one command after the other.
    brick->simulator()->setOperationTime(60000);
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    const QByteArray battery = QByteArray::fromHex("0B 00 02 00 00 05 00 81 01 60 81 12 64");
    QElapsedTimer clock;
    clock.start();
    const qint64 sent = clock.msecsSinceReference();
    socket.write(readPort0 + battery);
    QCOMPARE(readBytes(socket, 9 + 10).size(), 19);
    const BrickRecord r = brick->simulator()->record();
    QCOMPARE(r.ran, QList<QByteArray>({readPort0, battery}));
    // Lower bounds only, less the 5 % that a coarse timer may fire early.
    QVERIFY2(r.ranAtMs.at(0) - sent >= 54, qPrintable(QString::number(r.ranAtMs.at(0) - sent)));
    const qint64 second = r.ranAtMs.at(1) - r.ranAtMs.at(0);
    QVERIFY2(second >= 108, qPrintable(QString::number(second)));
}

void tst_BrickSimulator::closesAfterFrames()
{
    brick->simulator()->setCloseAfterFrames(2);
    brick->setPortValue(0, 1.0f);
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    socket.write(readPort0);
    QCOMPARE(readBytes(socket, 9).size(), 9);
    socket.write(readPort0);
    QCOMPARE(readBytes(socket, 9).size(), 9);
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
            socket.waitForDisconnected(2000));
    // Once the connection has gone the brick is discoverable again.
    QTRY_VERIFY(!brick->simulator()->record().clientConnected);
    QUdpSocket link;
    QVERIFY(link.bind(QHostAddress(QHostAddress::LocalHost), BrickSimulator::DiscoveryPort));
    QVERIFY(link.waitForReadyRead(1000));
}

void tst_BrickSimulator::logsMotorsAndTones()
{
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    socket.write(
        QByteArray::fromHex("13 00 00 00 80 00 00 A7 81 00 81 05 81 FF A4 81 00 81 05 81 28"));
    socket.write(QByteArray::fromHex("0A 00 00 00 80 00 00 A6 81 00 81 05"));
    socket.write(QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00"));
    QVERIFY(brick->waitForFrames(3));
    // A frame is recorded before its log lines are written: wait for the last one's.
    QTRY_VERIFY(
        brick->simulator()->record().logLines.join('\n').contains(QLatin1String("\"tone\"")));

    QStringList events;
    for (const QString &line : brick->simulator()->record().logLines) {
        QJsonParseError error;
        const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QString event = entry.value("event").toString();
        if (event == QLatin1String("motor"))
            events << QStringLiteral("motor %1 ports %2 %3")
                          .arg(entry.value("op").toString())
                          .arg(entry.value("ports").toInt())
                          .arg(entry.value("power").toInt(entry.value("polarity").toInt()));
        else if (event == QLatin1String("tone"))
            events << QStringLiteral("tone %1 %2 Hz %3 ms")
                          .arg(entry.value("volume").toInt())
                          .arg(entry.value("frequency").toInt())
                          .arg(entry.value("duration").toInt());
        else if (event == QLatin1String("frame") && entry.value("dir").toString() == "in")
            events << QStringLiteral("frame");
    }
    QCOMPARE(events,
             QStringList({"frame", "motor polarity ports 5 -1", "motor power ports 5 40", "frame",
                          "motor start ports 5 0", "frame", "tone 50 440 Hz 30 ms"}));
}

void tst_BrickSimulator::devicesPluggedAtGivenTimes()
{
    // The type and mode of every port, as the module asks for them; counter 0.
    const QByteArray types = QByteArray::fromHex(
        "35 00 00 00 00 10 00 99 05 00 00 60 61 99 05 00 01 62 63 99 05 00 02 64 65 99 05 00 03 "
        "66 67 99 05 00 10 68 69 99 05 00 11 6A 6B 99 05 00 12 6C 6D 99 05 00 13 6E 6F");
    BrickSimulator *sim = brick->simulator();
    sim->setDeviceType(0, 16);
    sim->setDeviceType(16, 7);
    sim->setDetectionTime(0);
    // Long enough after the start that the first answer comes before, on a slow machine too.
    sim->plugDevice(2, 29, 800);
    sim->unplugDevice(0, 800);
    QVERIFY(brick->start());
    QTcpSocket socket;
    QVERIFY(connectUnlocked(socket));
    const auto ask = [&] {
        socket.write(types);
        return readBytes(socket, 21).toHex(' ');
    };
    QCOMPARE(ask(), QByteArray("13 00 00 00 02 10 00 7e 00 7e 00 7e 00 07 00 7e 00 7e 00 7e 00"));
    QTRY_VERIFY(sim->record().logLines.filter("\"device\"").size() == 2);
    QCOMPARE(ask(), QByteArray("13 00 00 00 02 7e 00 7e 00 1d 00 7e 00 07 00 7e 00 7e 00 7e 00"));
    const QStringList changes = sim->record().logLines.filter("\"device\"");
    QCOMPARE(QJsonDocument::fromJson(changes.at(0).toUtf8()).object().toVariantMap(),
             (QVariantMap{{"event", "device"}, {"port", 2}, {"type", 29}, {"state", "plugged"}}));
    QCOMPARE(QJsonDocument::fromJson(changes.at(1).toUtf8()).object().toVariantMap(),
             (QVariantMap{{"event", "device"}, {"port", 0}, {"state", "unplugged"}}));
}

void tst_BrickSimulator::dozesAfterSilence()
{
    // Over Bluetooth, as users report of bricks behind rfcomm: the first frame after 1.5 s of
    // silence is dropped, and wakes the brick for the next.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rfcomm"));
    brick->simulator()->setDozeAfter(1500);
    QVERIFY(brick->simulator()->openBluetooth(path));
    QLocalSocket host;
    host.connectToServer(path);
    QVERIFY(host.waitForConnected(2000));
    const auto nop = [&host](char counter) {
        QByteArray frame = QByteArray::fromHex("06 00 00 00 00 00 00 01");
        frame[2] = counter;
        host.write(frame);
        host.flush();
        QByteArray reply;
        QElapsedTimer timer;
        timer.start();
        while (reply.size() < 5 && timer.elapsed() < 300) {
            if (host.waitForReadyRead(int(qMax<qint64>(1, 300 - timer.elapsed()))))
                reply += host.readAll();
        }
        return reply;
    };
    // The first frame of a connection, and one right after it, are answered.
    QCOMPARE(nop(1), QByteArray::fromHex("03 00 01 00 02"));
    QTest::qWait(1000);
    QCOMPARE(nop(2), QByteArray::fromHex("03 00 02 00 02"));
    QTest::qWait(1600);
    QCOMPARE(nop(3), QByteArray());
    QCOMPARE(nop(4), QByteArray::fromHex("03 00 04 00 02"));
    QCOMPARE(brick->simulator()->record().dozedFrames, 1);
    QVERIFY(brick->simulator()->record().logLines.filter(QStringLiteral("\"dropped\"")).size() ==
            1);
}

QTEST_GUILESS_MAIN(tst_BrickSimulator)
#include "tst_bricksimulator.moc"
