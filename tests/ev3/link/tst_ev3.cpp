#include "bricksimulatorthread.h"
#include "categorylog.h"
#include "ev3.h"
#include "ev3command.h"
#include "ev3frames.h"

#include <QMetaEnum>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <cmath>
#include <memory>

// The link's log lines, for counting them.
namespace {

const QString serial = QStringLiteral("0016533F0C1E");
const QString unlockError = QStringLiteral("Could not unlock EV3.");
constexpr int ConnectTimeoutMs = 5000;

QString stateName(Ev3::ConnectionState s)
{
    return QString::fromLatin1(QMetaEnum::fromType<Ev3::ConnectionState>().valueToKey(s));
}

// The sensor-read frame: counter, then READY_SI on a port, mode 0, into global byte 0.
QByteArray readFrame(quint16 counter, quint8 port)
{
    QByteArray frame = QByteArray::fromHex("0D 00 00 00 00 04 00 99 1D 00 00 00 00 01 60");
    frame[2] = char(counter & 0xFF);
    frame[3] = char(counter >> 8);
    frame[10] = char(port);
    return frame;
}

QString reading(unsigned short id, float value)
{
    return QStringLiteral("%1:%2").arg(id).arg(std::isnan(value) ? QStringLiteral("nan")
                                                                 : QString::number(double(value)));
}

} // namespace

class tst_Ev3 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void newLinkIsIdle();
    void connectsAndUnlocks();
    void failedUnlock_data();
    void failedUnlock();
    void searchRightAfterFailedUnlock();
    void lastOfTwoDatagramsWins();
    void serialNumberFromBroadcast_data();
    void serialNumberFromBroadcast();
    void searchAndConnectOnlyWhenIdle();
    void remoteClose();
    void disconnectEndsSearchAndConnection();
    void framesOnlyWhileConnected();
    void replies_data();
    void replies();
    void bytesBeforeTheUnlockAreNotReplies();
    void partialReplyForgottenOnReconnect();
    void socketErrors_data();
    void socketErrors();
    void replyWatchdog_data();
    void replyWatchdog();
    void givenUpConnectionKeepsNothing();
    void serialBrickWithoutName();
    void discoveryPortTaken();
    void unlockKeepsTheEventLoopRunning();
    void brickNameFromBroadcast_data();
    void brickNameFromBroadcast();
    void chosenBrick_data();
    void chosenBrick();

private:
    // Fills events with "state:<name>", "error:<text>" and "read:<id>:<value>" in signal order.
    void record(Ev3 &link);
    bool connectLink(Ev3 &link);

    std::unique_ptr<BrickSimulatorThread> brick;
    QStringList events;
};

void tst_Ev3::init()
{
    events.clear();
    brick = std::make_unique<BrickSimulatorThread>();
    brick->simulator()->setSerialNumber(serial);
    brick->simulator()->setDiscoveryInterval(50);
}

void tst_Ev3::cleanup()
{
    brick.reset();
    qunsetenv("EV3_LINK");
}

void tst_Ev3::record(Ev3 &link)
{
    connect(&link, &Ev3::connectionStateChanged, this, [this, &link] {
        events << QStringLiteral("state:") + stateName(link.connectionState());
    });
    connect(&link, &Ev3::errorChanged, this,
            [this, &link] { events << QStringLiteral("error:") + link.error(); });
    connect(&link, &Ev3::readyRead, this, [this](unsigned short id, float value) {
        events << QStringLiteral("read:") + reading(id, value);
    });
}

bool tst_Ev3::connectLink(Ev3 &link)
{
    if (!brick->simulator()->record().clientConnected && !brick->isRunning() && !brick->start())
        return false;
    link.searchAndConnect();
    // The simulator unlocks any request that holds "ET /target?sn=", as a brick does; ours
    // must be exactly the one the brick documents.
    return QTest::qWaitFor([&link] { return link.connectionState() == Ev3::Connected; },
                           ConnectTimeoutMs) &&
           brick->simulator()->record().unlockExact;
}

void tst_Ev3::newLinkIsIdle()
{
    Ev3 link;
    QCOMPARE(link.connectionState(), Ev3::Disconnected);
    QVERIFY(link.error().isEmpty());
    QVERIFY(link.serialNumber().isEmpty());
}

void tst_Ev3::connectsAndUnlocks()
{
    Ev3 link;
    record(link);
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(R"(^Broadcast from "127\.0\.0\.1" on port \d+$)"));
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(
                        R"(^Connecting to "127\.0\.0\.1" \(SN= "0016533F0C1E" \) on port 5555$)"));
    QTest::ignoreMessage(QtDebugMsg, "Sending unlock message");
    QTest::ignoreMessage(QtDebugMsg, "Connection confirmed");
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    QVERIFY(connectLink(link));

    const QByteArray request = brick->simulator()->record().unlockRequest;
    QCOMPARE(request.size(), 49);
    QCOMPARE(request, QByteArray("GET /target?sn=0016533F0C1E VMTP1.0\nProtocol: EV3"));
    QVERIFY(brick->simulator()
                ->record()
                .logLines.filter("\"unlock\"")
                .last()
                .contains("\"exact\":true"));
    QCOMPARE(link.serialNumber(), serial);
    QCOMPARE(brick->simulator()->record().discoveryAnswers, 1);
    // The socket's host lookup and connecting states both map to Connecting: one signal.
    QCOMPARE(events, QStringList({"state:Searching", "state:Connecting", "state:Connected"}));
    QVERIFY(link.error().isEmpty());
    // Nagle's algorithm would hold a motor frame written while a read is unacknowledged.
    auto *socket = link.findChild<QTcpSocket *>();
    QVERIFY(socket);
    QCOMPARE(socket->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
}

void tst_Ev3::failedUnlock_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("refused") << int(BrickSettings::RefuseUnlock)
                             << QStringList{"state:Searching", "state:Connecting",
                                            "state:Disconnected", "error:" + unlockError};
    // The socket reports the wait that ran out before the link gives up.
    QTest::newRow("unanswered") << int(BrickSettings::IgnoreUnlock)
                                << QStringList{"state:Searching", "state:Connecting",
                                               "error:Socket operation timed out.",
                                               "state:Disconnected", "error:" + unlockError};
}

void tst_Ev3::failedUnlock()
{
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    Ev3 link;
    record(link);
    brick->setUnlockMode(BrickSettings::UnlockMode(mode));
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    link.searchAndConnect();
    QVERIFY(QTest::qWaitFor([&] { return events.size() >= expected.size(); }, ConnectTimeoutMs));
    QCOMPARE(events, expected);

    // The locked connection is closed by the link, and the failure stays readable.
    QVERIFY(brick->waitForClient(false, 2000));
    QTest::qWait(50);
    QCOMPARE(link.connectionState(), Ev3::Disconnected);
    QCOMPARE(link.error(), unlockError);
    QCOMPARE(link.errorReason(), Ev3::UnlockError);
    QCOMPARE(events, expected);

    // The brick is reachable again: the next search connects and clears the error.
    brick->setUnlockMode(BrickSettings::AcceptUnlock);
    link.searchAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), Ev3::Connected, ConnectTimeoutMs);
    QVERIFY(link.error().isEmpty());
    QCOMPARE(link.errorReason(), Ev3::NoError);
    QCOMPARE(events.mid(expected.size()),
             QStringList({"state:Searching", "state:Connecting", "state:Connected", "error:"}));
    QCOMPARE(brick->simulator()->record().connectionCount, 2);
}

void tst_Ev3::searchRightAfterFailedUnlock()
{
    // A search started from the failure's own signal must reach the brick although the
    // locked connection is still open when the next broadcast comes.
    Ev3 link;
    QUdpSocket brickDiscovery;
    QVERIFY(brickDiscovery.bind(QHostAddress(QHostAddress::LocalHost), 0));
    brick->setUnlockMode(BrickSettings::RefuseUnlock);
    connect(&link, &Ev3::errorChanged, this, [&] {
        if (link.error() != unlockError || brick->simulator()->record().connectionCount != 1)
            return;
        brick->setUnlockMode(BrickSettings::AcceptUnlock);
        link.searchAndConnect();
        brickDiscovery.writeDatagram("Serial-Number: 0016533F0C1E\r\n",
                                     QHostAddress(QHostAddress::LocalHost), Ev3::DiscoveryPort);
    });
    QVERIFY(brick->start());
    link.searchAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), Ev3::Connected, ConnectTimeoutMs);
    QCOMPARE(brick->simulator()->record().connectionCount, 2);
    QVERIFY(link.error().isEmpty());
}

void tst_Ev3::lastOfTwoDatagramsWins()
{
    // No brick listens on 5555 here: the attempt ends refused after the answer was sent.
    Ev3 link;
    record(link);
    link.searchAndConnect();
    QCOMPARE(link.connectionState(), Ev3::Searching);

    QUdpSocket first, second;
    QVERIFY(first.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QVERIFY(second.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QHostAddress linkAddress(QHostAddress::LocalHost);
    first.writeDatagram("Serial-Number: AAAAAAAAAAAA\r\nPort: 5555\r\n", linkAddress,
                        Ev3::DiscoveryPort);
    second.writeDatagram("Serial-Number: BBBBBBBBBBBB\r\nPort: 5555\r\n", linkAddress,
                         Ev3::DiscoveryPort);

    QTRY_VERIFY(second.hasPendingDatagrams());
    QCOMPARE(second.receiveDatagram().data(), QByteArray("1"));
    QCOMPARE(link.serialNumber(), QStringLiteral("BBBBBBBBBBBB"));
    QTRY_COMPARE(link.connectionState(), Ev3::Disconnected);
    QVERIFY(!first.hasPendingDatagrams());
    QCOMPARE(events, QStringList({"state:Searching", "state:Connecting", "state:Disconnected",
                                  "error:Connection refused."}));
}

void tst_Ev3::serialNumberFromBroadcast_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("serial");
    QTest::newRow("whole") << QByteArray("Serial-Number: 0016533F0C1E\r\nPort: 5555\r\n")
                           << "0016533F0C1E";
    QTest::newRow("whatever the label")
        << QByteArray("XXXXXXXXXXXXXXX0016533F0C1E\r\n") << "0016533F0C1E";
    QTest::newRow("shorter than 27 bytes") << QByteArray("Serial-Number: 0016") << "0016";
    QTest::newRow("label only") << QByteArray("Serial-Number: ") << "";
    QTest::newRow("zero byte inside") << QByteArray("Serial-Number: 0016\0"
                                                    "33F0C1E",
                                                    27)
                                      << "0016";
    QTest::newRow("UTF-8") << QByteArray("Serial-Number: \xc3\xa9"
                                         "0123456789")
                           << "\u00e90123456789";
}

void tst_Ev3::serialNumberFromBroadcast()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, serial);
    Ev3 link;
    link.searchAndConnect();
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    sender.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), Ev3::DiscoveryPort);
    QTRY_COMPARE(link.connectionState(), Ev3::Disconnected);
    QCOMPARE(link.serialNumber(), serial);
}

void tst_Ev3::searchAndConnectOnlyWhenIdle()
{
    Ev3 link;
    record(link);
    // Asked again in every state that it passes through, the link must not start over.
    const QMetaObject::Connection again =
        connect(&link, &Ev3::connectionStateChanged, this, [&link] {
            if (link.connectionState() != Ev3::Disconnected)
                link.searchAndConnect();
        });
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    QVERIFY(connectLink(link));
    link.searchAndConnect();
    brick->closeConnection();
    QTRY_COMPARE(link.connectionState(), Ev3::Disconnected);
    QCOMPARE(events.filter("state:"),
             QStringList({"state:Searching", "state:Connecting", "state:Connected",
                          "state:Disconnecting", "state:Disconnected"}));
    QCOMPARE(brick->simulator()->record().connectionCount, 1);
    disconnect(again);

    // A state the link does not map (a listening socket) is left by a new search.
    QVERIFY(QMetaObject::invokeMethod(
        &link, "updateState", Qt::DirectConnection,
        Q_ARG(QAbstractSocket::SocketState, QAbstractSocket::ListeningState)));
    QCOMPARE(link.connectionState(), Ev3::Unknown);
    link.searchAndConnect();
    QCOMPARE(link.connectionState(), Ev3::Searching);
}

void tst_Ev3::remoteClose()
{
    Ev3 link;
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    QVERIFY(connectLink(link));
    record(link);
    brick->closeConnection();
    QTRY_COMPARE(link.connectionState(), Ev3::Disconnected);
    QCOMPARE(link.error(), QStringLiteral("Ev3 closed the connection."));
    QCOMPARE(events, QStringList({"error:Ev3 closed the connection.", "state:Disconnecting",
                                  "state:Disconnected"}));
}

void tst_Ev3::disconnectEndsSearchAndConnection()
{
    Ev3 link;
    record(link);
    link.searchAndConnect();
    link.disconnect();
    QCOMPARE(link.connectionState(), Ev3::Disconnected);
    // With the search ended, a brick's datagram no longer reaches the link.
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    QTest::qWait(200);
    QCOMPARE(link.connectionState(), Ev3::Disconnected);
    QCOMPARE(brick->simulator()->record().discoveryAnswers, 0);

    QVERIFY(connectLink(link));
    events.clear();
    link.disconnect();
    QVERIFY(link.serialNumber().isEmpty());
    QTRY_COMPARE(link.connectionState(), Ev3::Disconnected);
    QCOMPARE(events, QStringList({"state:Disconnecting", "state:Disconnected"}));
    QVERIFY(brick->waitForClient(false));
}

void tst_Ev3::framesOnlyWhileConnected()
{
    const QByteArray start = QByteArray::fromHex("A6 81 00 81 01");
    const QByteArray tone =
        QByteArray::fromHex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00");
    Ev3 link;
    // A component that sends whatever the state: every send before Connected must be dropped,
    // or it would reach the brick ahead of the unlock request.
    connect(&link, &Ev3::connectionStateChanged, this, [&] {
        if (link.connectionState() != Ev3::Connected) {
            link.sendCommand(start, true);
            link.sendDirectCommand(tone);
        }
    });
    link.sendCommand(start, true);
    link.sendDirectCommand(tone);
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    QVERIFY(connectLink(link));
    QCOMPARE(brick->simulator()->record().unlockRequest.size(), 49);

    link.sendCommand(start, true);
    link.sendDirectCommand(tone);
    QVERIFY(brick->waitForFrames(2));
    QTest::qWait(50);
    QCOMPARE(brick->frames(),
             QList<QByteArray>({QByteArray::fromHex("0A 00 00 00 80 00 00 A6 81 00 81 01"), tone}));
}

void tst_Ev3::replies_data()
{
    QTest::addColumn<QString>("mode"); // how the brick answers
    QTest::addColumn<QList<int>>("counters");
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QStringList>("readings");

    const QList<int> one{7};
    QTest::newRow("one reply") << "" << one << QList<int>{0} << QStringList{"7:12.5"};
    QTest::newRow("split over two writes")
        << "split" << QList<int>{7, 8} << QList<int>{0, 1} << QStringList{"7:12.5", "8:-3"};
    QTest::newRow("coalesced in one write")
        << "coalesce" << QList<int>{7, 8, 9} << QList<int>{0, 1, 2}
        << QStringList{"7:12.5", "8:-3", "9:0.25"};
    QTest::newRow("error reply amid normal ones")
        << "coalesce" << QList<int>{7, 8, 9} << QList<int>{0, 9, 2}
        << QStringList{"7:12.5", "9:0.25"};
    QTest::newRow("delayed") << "delay" << one << QList<int>{0} << QStringList{"7:12.5"};
    QTest::newRow("error replies")
        << "error" << QList<int>{7, 8} << QList<int>{0, 1} << QStringList{};
    QTest::newRow("short error replies")
        << "short error" << QList<int>{7, 8} << QList<int>{0, 1} << QStringList{};
    QTest::newRow("unknown counter")
        << "unknown counter" << one << QList<int>{0} << QStringList{"65535:12.5"};
    QTest::newRow("empty port") << "" << one << QList<int>{3} << QStringList{"7:nan"};
    QTest::newRow("truncated") << "truncated" << one << QList<int>{0} << QStringList{};
}

void tst_Ev3::replies()
{
    QFETCH(QString, mode);
    QFETCH(QList<int>, counters);
    QFETCH(QList<int>, ports);
    QFETCH(QStringList, readings);

    BrickSimulator *sim = brick->simulator();
    sim->setPortValue(0, 12.5f);
    sim->setPortValue(1, -3.0f);
    sim->setPortValue(2, 0.25f);
    sim->setPortEmpty(3);
    if (mode == QLatin1String("split"))
        sim->setSplitReplies(true);
    else if (mode == QLatin1String("coalesce"))
        sim->setCoalesceReplies(counters.size());
    else if (mode == QLatin1String("delay"))
        sim->setReplyDelay(100);
    else if (mode == QLatin1String("error"))
        sim->setReplyFault(BrickSettings::ErrorReply);
    else if (mode == QLatin1String("short error"))
        sim->setReplyFault(BrickSettings::ShortErrorReply);
    else if (mode == QLatin1String("unknown counter"))
        sim->setReplyFault(BrickSettings::UnknownCounter);
    else if (mode == QLatin1String("truncated"))
        sim->setReplyFault(BrickSettings::TruncatedReply);

    Ev3 link;
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    QVERIFY(connectLink(link));
    record(link);
    for (int i = 0; i < counters.size(); ++i)
        link.sendDirectCommand(readFrame(quint16(counters.at(i)), quint8(ports.at(i))));
    // The first goes alone, those that waited behind it in one command.
    QVERIFY(brick->waitForFrames(qMin(counters.size(), 2)));

    if (mode != QLatin1String("truncated")) {
        // A last plain reply marks the end: everything before it has been read by then.
        sim->setReplyFault(BrickSettings::NoFault);
        sim->setCoalesceReplies(0);
        link.sendDirectCommand(readFrame(99, 0));
        readings << QStringLiteral("99:12.5");
        QTRY_COMPARE(events.filter("read:99:").size(), 1);
    } else {
        QTest::qWait(200);
    }
    QStringList expected;
    for (const QString &r : qAsConst(readings))
        expected << QStringLiteral("read:") + r;
    QCOMPARE(events, expected);
}

void tst_Ev3::bytesBeforeTheUnlockAreNotReplies()
{
    // A reply glued to the unlock answer answers nothing that the link sent.
    brick->simulator()->setUnlockTrailer(QByteArray::fromHex("07 00 05 00 02 00 00 48 41"));
    brick->setPortValue(0, 1.5f);
    Ev3 link;
    record(link);
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    QVERIFY(connectLink(link));
    link.sendDirectCommand(readFrame(6, 0));
    QTRY_COMPARE(events.filter("read:").size(), 1);
    QTest::qWait(50);
    QCOMPARE(events.filter("read:"), QStringList({"read:6:1.5"}));
}

void tst_Ev3::partialReplyForgottenOnReconnect()
{
    Ev3 link;
    record(link);
    brick->setPortValue(0, 12.5f);
    brick->setReplyFault(BrickSettings::TruncatedReply);
    QVERIFY2(brick->start(),
             qPrintable(brick->simulator()->record().logLines.join(QLatin1Char(10))));
    QVERIFY(connectLink(link));
    link.sendDirectCommand(readFrame(7, 0));
    QVERIFY(brick->waitForFrames(1));
    QTest::qWait(50);
    brick->closeConnection();
    QTRY_COMPARE(link.connectionState(), Ev3::Disconnected);

    brick->setReplyFault(BrickSettings::NoFault);
    QVERIFY(connectLink(link));
    link.sendDirectCommand(readFrame(8, 0));
    QTRY_COMPARE(events.filter("read:").size(), 1);
    QTest::qWait(50);
    QCOMPARE(events.filter("read:"), QStringList({"read:8:12.5"}));
}

void tst_Ev3::socketErrors_data()
{
    QTest::addColumn<int>("socketError");
    QTest::addColumn<QString>("text");
    using E = QAbstractSocket;
    QTest::newRow("refused") << int(E::ConnectionRefusedError) << "Connection refused.";
    QTest::newRow("remote closed") << int(E::RemoteHostClosedError) << "Ev3 closed the connection.";
    QTest::newRow("host not found") << int(E::HostNotFoundError) << "Host not found.";
    QTest::newRow("access") << int(E::SocketAccessError) << "Socket access error.";
    QTest::newRow("resource") << int(E::SocketResourceError) << "Socket resource error.";
    QTest::newRow("timeout") << int(E::SocketTimeoutError) << "Socket operation timed out.";
    QTest::newRow("datagram") << int(E::DatagramTooLargeError) << "Datagram too large.";
    QTest::newRow("network") << int(E::NetworkError) << "Network error.";
    QTest::newRow("address in use") << int(E::AddressInUseError) << "Address already in use.";
    QTest::newRow("address not available")
        << int(E::SocketAddressNotAvailableError) << "Address not available.";
    QTest::newRow("unsupported") << int(E::UnsupportedSocketOperationError)
                                 << "Unsupported socket operation.";
    QTest::newRow("unfinished") << int(E::UnfinishedSocketOperationError)
                                << "Unfinished socket operation.";
    QTest::newRow("operation") << int(E::OperationError) << "Operation error.";
    QTest::newRow("temporary") << int(E::TemporaryError) << "Temporary error.";
    QTest::newRow("unknown") << int(E::UnknownSocketError) << "Unknown error.";
    // Proxy and TLS errors leave the text alone.
    QTest::newRow("proxy authentication") << int(E::ProxyAuthenticationRequiredError) << QString();
    QTest::newRow("proxy refused") << int(E::ProxyConnectionRefusedError) << QString();
    QTest::newRow("proxy not found") << int(E::ProxyNotFoundError) << QString();
    QTest::newRow("proxy protocol") << int(E::ProxyProtocolError) << QString();
    QTest::newRow("TLS handshake") << int(E::SslHandshakeFailedError) << QString();
    QTest::newRow("TLS internal") << int(E::SslInternalError) << QString();
    QTest::newRow("TLS invalid data") << int(E::SslInvalidUserDataError) << QString();
}

void tst_Ev3::socketErrors()
{
    QFETCH(int, socketError);
    QFETCH(QString, text);
    Ev3 link;
    const auto report = [&link](int e) {
        return QMetaObject::invokeMethod(
            &link, "updateError", Qt::DirectConnection,
            Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::SocketError(e)));
    };
    QVERIFY(report(QAbstractSocket::NetworkError));
    QSignalSpy changed(&link, &Ev3::errorChanged);
    QVERIFY(report(socketError));
    const QString expected = text.isEmpty() ? QStringLiteral("Network error.") : text;
    QCOMPARE(link.error(), expected);
    QCOMPARE(link.errorReason(), Ev3::SocketError);
    QCOMPARE(changed.count(), text.isEmpty() ? 0 : 1);
}

void tst_Ev3::replyWatchdog_data()
{
    QTest::addColumn<QString>("brick");
    QTest::addColumn<int>("readEveryMs"); // 0: no reads at all
    QTest::addColumn<bool>("givenUp");
    // Out of Wi-Fi range: the connection stays open and nothing comes back.
    QTest::newRow("silent brick") << "hold" << 200 << true;
    // Slow answers are answers: each reply restarts the wait.
    QTest::newRow("slow brick") << "slow" << 200 << false;
    // Nothing asked, nothing awaited.
    QTest::newRow("idle link") << "hold" << 0 << false;
}

void tst_Ev3::replyWatchdog()
{
    QFETCH(QString, brick);
    QFETCH(int, readEveryMs);
    QFETCH(bool, givenUp);
    BrickSimulator *sim = this->brick->simulator();
    if (brick == QLatin1String("hold"))
        sim->setReplyFault(BrickSettings::HoldReplies);
    else
        sim->setReplyDelay(1500);
    Ev3 link;
    QVERIFY(this->brick->start());
    QVERIFY(connectLink(link));
    record(link);
    QTimer reads;
    connect(&reads, &QTimer::timeout, &link, [&link] { link.sendDirectCommand(readFrame(7, 0)); });
    if (readEveryMs > 0) {
        link.sendDirectCommand(readFrame(7, 0));
        reads.start(readEveryMs);
    }
    QElapsedTimer clock;
    clock.start();
    if (givenUp) {
        QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), Ev3::Disconnected, 6000);
        // Not before the wait is over (a coarse timer may fire 5 % early), nor long after.
        QVERIFY2(clock.elapsed() >= Ev3::ReplyTimeoutMs * 95 / 100 - 50,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < Ev3::ReplyTimeoutMs + 1500,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(events, QStringList({"error:Ev3 stopped answering.", "state:Disconnected"}));
        QCOMPARE(link.error(), QStringLiteral("Ev3 stopped answering."));
        QCOMPARE(link.errorReason(), Ev3::SilentBrickError);
        QVERIFY(this->brick->waitForClient(false));
    } else {
        QTest::qWait(Ev3::ReplyTimeoutMs + 1500);
        QCOMPARE(link.connectionState(), Ev3::Connected);
        QCOMPARE(events.filter("error:"), QStringList());
        if (readEveryMs > 0)
            QVERIFY(!events.filter("read:").isEmpty());
    }
}

void tst_Ev3::givenUpConnectionKeepsNothing()
{
    // Motor power frames, told apart by their message counters.
    const auto powerFrame = [](quint16 counter) {
        QByteArray frame = QByteArray::fromHex("0A 00 00 00 80 00 00 A4 00 01 81 32");
        frame[2] = char(counter & 0xFF);
        frame[3] = char(counter >> 8);
        return frame;
    };
    // More than the brick's small receive window takes, less than this side's system takes:
    // the rest stays in this side's TCP.
    constexpr int ReceiveBuffer = 4096;
    constexpr int Frames = 1000;
    BrickSimulator *sim = brick->simulator();
    sim->setReceiveBuffer(ReceiveBuffer);
    Ev3 link;
    QVERIFY(brick->start());
    QVERIFY(connectLink(link));
    sim->clearRecords();
    // Out of range: the brick takes nothing more, while the link goes on writing.
    sim->setReading(false);
    link.sendDirectCommand(readFrame(7, 0));
    for (int i = 0; i < Frames; ++i)
        link.sendDirectCommand(powerFrame(quint16(1000 + i)));
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), Ev3::Disconnected,
                              Ev3::ReplyTimeoutMs + 2000);
    QCOMPARE(link.errorReason(), Ev3::SilentBrickError);
    // Back in range, the brick meets the connection's end at once; what the system had not
    // sent of the given-up connection, seconds old now, never reaches it.
    sim->setReading(true);
    QVERIFY(brick->waitForClient(false));
    QTest::qWait(200);
    const BrickRecord record = sim->record();
    QVERIFY2(record.frameCount < Frames + 1, qPrintable(QString::number(record.frameCount)));
    QVERIFY(!record.frames.contains(powerFrame(quint16(1000 + Frames - 1))));
}

void tst_Ev3::serialBrickWithoutName()
{
    // Over serial the link asks the brick its name. A brick that never answers it is still
    // connected, past the watchdog's time, and the connection's line says the name is unknown.
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("rfcomm0"));
    BrickSimulator *sim = brick->simulator();
    sim->setReplyFault(BrickSettings::HoldReplies);
    QVERIFY(sim->openSerial(device));
    qputenv("EV3_LINK", ("serial:" + device).toUtf8());
    CategoryLog log("ev3.link");
    Ev3 link;
    record(link);
    link.searchAndConnect();
    QTRY_COMPARE(link.connectionState(), Ev3::Connected);
    QTest::qWait(Ev3::ReplyTimeoutMs + 500);
    QCOMPARE(events, QStringList({"state:Searching", "state:Connecting", "state:Connected"}));
    QVERIFY2(log.lines.contains("Connected to the EV3 over serial: " + device + ", name unknown"),
             qPrintable(log.lines.join('\n')));
    // Beside the name read, only what keeps the serial link awake, after each second of silence.
    QList<QByteArray> frames = sim->record().frames;
    const int kept = frames.removeAll(Ev3Frames::keepAwake());
    QCOMPARE(frames, QList<QByteArray>{Ev3Frames::brickNameRead()});
    QVERIFY2(kept >= 2 && kept <= (Ev3::ReplyTimeoutMs + 500) / Ev3::KeepAwakeMs,
             qPrintable(QString::number(kept)));

    // A read is awaited as ever: unanswered, it gives the brick up.
    link.sendDirectCommand(readFrame(7, 0));
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), Ev3::Disconnected,
                              Ev3::ReplyTimeoutMs + 2000);
    QCOMPARE(link.error(), QStringLiteral("Ev3 stopped answering."));
}

void tst_Ev3::discoveryPortTaken()
{
    CategoryLog linkLog("ev3.link");
    const QStringList &log = linkLog.lines;

    // Another program holds the port without sharing it.
    auto holder = std::make_unique<QUdpSocket>();
    QVERIFY(holder->bind(Ev3WifiChannel::discoveryAddress(), Ev3::DiscoveryPort,
                         QAbstractSocket::DontShareAddress));
    Ev3 link;
    record(link);
    link.searchAndConnect();
    const QString failure = QStringLiteral("Could not listen for the EV3 on UDP port 3015: "
                                           "The bound address is already in use");
    QCOMPARE(link.connectionState(), Ev3::Searching);
    QCOMPARE(link.error(), failure);
    QCOMPARE(link.errorReason(), Ev3::ListenError);
    // Retried about every second, said once.
    QTest::qWait(2 * Ev3::BindRetryMs + 300);
    QCOMPARE(log.filter(QStringLiteral("Could not listen")), QStringList{failure});
    QCOMPARE(events, QStringList({"state:Searching", "error:" + failure}));

    // Once the port is free the brick is found.
    holder.reset();
    QVERIFY(brick->start());
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), Ev3::Connected,
                              Ev3::BindRetryMs + ConnectTimeoutMs);
    QVERIFY(link.error().isEmpty());
    QCOMPARE(log.filter(QStringLiteral("Listening for the EV3")).size(), 1);
}

void tst_Ev3::unlockKeepsTheEventLoopRunning()
{
    // While a brick ignores every unlock, the rest of the host keeps its timers.
    brick->setUnlockMode(BrickSettings::IgnoreUnlock);
    QVERIFY(brick->start());
    Ev3 link;
    int attempts = 0;
    connect(&link, &Ev3::connectionStateChanged, this, [&] {
        if (link.connectionState() == Ev3::Disconnected) {
            ++attempts;
            QTimer::singleShot(50, &link, &Ev3::searchAndConnect);
        }
    });
    link.searchAndConnect();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer other;
    connect(&other, &QTimer::timeout, this, [&] {
        longestGap = qMax(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    other.start(100);
    QTest::qWait(3000);
    QVERIFY2(attempts >= 2, qPrintable(QString::number(attempts)));
    QVERIFY2(longestGap < 300, qPrintable(QString::number(longestGap)));
}

void tst_Ev3::brickNameFromBroadcast_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("name");
    QTest::newRow("beacon") << QByteArray("Serial-Number: 0016533F0C1E\r\nPort: 5555\r\n"
                                          "Name: Alpha\r\nProtocol: EV3\r\n")
                            << "Alpha";
    QTest::newRow("LF only") << QByteArray("Serial-Number: 0016533F0C1E\nName: Beta 2\n")
                             << "Beta 2";
    QTest::newRow("no name") << QByteArray("Serial-Number: 0016533F0C1E\r\n") << "";
}

void tst_Ev3::brickNameFromBroadcast()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, name);
    QCOMPARE(Ev3WifiChannel::nameFromBroadcast(datagram), name);
}

void tst_Ev3::chosenBrick_data()
{
    QTest::addColumn<QString>("wanted"); // EV3_BRICK
    QTest::addColumn<QString>("address");
    QTest::newRow("serial number") << "001653BBBBBB"
                                   << "127.0.0.3";
    QTest::newRow("name") << "Alpha"
                          << "127.0.0.2";
    QTest::newRow("lower case serial with colons") << "00:16:53:bb:bb:bb"
                                                   << "127.0.0.3";
    QTest::newRow("none named") << ""
                                << "";
}

void tst_Ev3::chosenBrick()
{
    QFETCH(QString, wanted);
    QFETCH(QString, address);
    CategoryLog linkLog("ev3.link");
    const QStringList &log = linkLog.lines;
    if (wanted.isEmpty())
        qunsetenv("EV3_BRICK");
    else
        qputenv("EV3_BRICK", wanted.toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("EV3_BRICK"); });

    // Two bricks on one network, each on its own loopback address.
    BrickSimulatorThread alpha, beta;
    alpha.simulator()->setSerialNumber(QStringLiteral("001653AAAAAA"));
    alpha.simulator()->setName(QStringLiteral("Alpha"));
    alpha.simulator()->setAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    beta.simulator()->setSerialNumber(QStringLiteral("001653BBBBBB"));
    beta.simulator()->setName(QStringLiteral("Beta"));
    beta.simulator()->setAddress(QHostAddress(QStringLiteral("127.0.0.3")));
    Ev3 link;
    link.searchAndConnect();
    if (wanted.isEmpty()) {
        for (BrickSimulatorThread *brick : {&alpha, &beta}) {
            brick->simulator()->setDiscoveryInterval(30);
            QVERIFY(brick->start());
        }
    } else {
        // The other brick beacons first, so that the link has to pass it over; were the wanted
        // one first, the link would connect before it ever heard the other.
        BrickSimulatorThread &first = address == QLatin1String("127.0.0.2") ? beta : alpha;
        BrickSimulatorThread &second = &first == &alpha ? beta : alpha;
        first.simulator()->setDiscoveryInterval(30);
        QVERIFY(first.start());
        QTRY_VERIFY_WITH_TIMEOUT(!log.filter(QStringLiteral("Ignoring EV3 brick")).isEmpty(),
                                 ConnectTimeoutMs);
        second.simulator()->setDiscoveryInterval(30);
        QVERIFY(second.start());
    }
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), Ev3::Connected, ConnectTimeoutMs);
    // Both keep beaconing for a while (the other one until it is answered).
    QTest::qWait(300);

    BrickSimulatorThread &chosen = alpha.simulator()->record().unlocked ? alpha : beta;
    BrickSimulatorThread &other = &chosen == &alpha ? beta : alpha;
    QVERIFY(!other.simulator()->record().clientConnected);
    QCOMPARE(other.simulator()->record().discoveryAnswers, 0);
    QVERIFY(chosen.simulator()->record().unlockExact);
    const QString chosenAddress = chosen.simulator()->settings().address.toString();
    if (!address.isEmpty())
        QCOMPARE(chosenAddress, address);
    const QString chosenLine = QStringLiteral("EV3 brick %1 named %2 at %3")
                                   .arg(chosen.simulator()->settings().serial,
                                        &chosen == &alpha ? "Alpha" : "Beta", chosenAddress);
    QCOMPARE(log.filter(QRegularExpression("^EV3 brick ")), QStringList{chosenLine});
    // The other brick is named once, so that the user can find the right one.
    const QStringList ignored = log.filter(QStringLiteral("Ignoring EV3 brick"));
    if (wanted.isEmpty()) {
        QVERIFY(ignored.isEmpty());
    } else {
        QCOMPARE(ignored.size(), 1);
        QCOMPARE(ignored.first(),
                 QStringLiteral("Ignoring EV3 brick %1 named %2 at %3: EV3_BRICK is %4")
                     .arg(other.simulator()->settings().serial, &other == &alpha ? "Alpha" : "Beta",
                          other.simulator()->settings().address.toString(), wanted));
    }
}

QTEST_GUILESS_MAIN(tst_Ev3)
#include "tst_ev3.moc"
