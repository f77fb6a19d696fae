// EV3_LINK: every accepted form and every bad one, and what the link does with each when the
// transport cannot be had here (no such serial device, no Bluetooth).
#include "bricksimulatorthread.h"
#include "ev3.h"
#include "ev3linkchoice.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString accepted = QStringLiteral(", which is none of auto, wifi, usb, serial:PATH and "
                                        "bluetooth:AA:BB:CC:DD:EE:FF; nothing is sent to a brick.");

// What the link says of a bad value: a Bluetooth address that is not one is named.
QString errorFor(const QString &value)
{
    const QString prefix = QStringLiteral("bluetooth:");
    if (value.startsWith(prefix))
        return QStringLiteral("EV3_LINK is \"%1\", whose Bluetooth address \"%2\" is not of the "
                              "form AA:BB:CC:DD:EE:FF (six pairs of hex digits); nothing is sent "
                              "to a brick.")
            .arg(value, value.mid(prefix.size()));
    return QStringLiteral("EV3_LINK is \"%1\"").arg(value) + accepted;
}

} // namespace

class tst_Ev3LinkChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { suiteAdapter = qgetenv("EV3_BLUETOOTH_ADAPTER"); }
    void cleanup();

    void parse_data();
    void parse();
    void badChoiceSendsNothing_data();
    void badChoiceSendsNothing();
    void unreachableTransports_data();
    void unreachableTransports();

private:
    QByteArray suiteAdapter;
};

void tst_Ev3LinkChoice::cleanup()
{
    qunsetenv("EV3_LINK");
    // The suite's own: an adapter that no machine has.
    qputenv("EV3_BLUETOOTH_ADAPTER", suiteAdapter);
}

void tst_Ev3LinkChoice::parse_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("target");

    using C = Ev3LinkChoice;
    QTest::newRow("unset") << QString() << int(C::Auto) << QString();
    QTest::newRow("blank") << "  " << int(C::Auto) << QString();
    QTest::newRow("auto") << "auto" << int(C::Auto) << QString();
    QTest::newRow("wifi") << "wifi" << int(C::Wifi) << QString();
    QTest::newRow("keywords in any case") << "USB" << int(C::Usb) << QString();
    QTest::newRow("spaces around") << " usb\n" << int(C::Usb) << QString();
    QTest::newRow("serial") << "serial:/dev/rfcomm0" << int(C::Serial) << "/dev/rfcomm0";
    QTest::newRow("serial path as it is")
        << "serial:/tmp/My Brick" << int(C::Serial) << "/tmp/My Brick";
    QTest::newRow("bluetooth") << "bluetooth:00:16:53:3f:0c:1e" << int(C::Bluetooth)
                               << "00:16:53:3F:0C:1E";
    // None of the forms.
    QTest::newRow("unknown word") << "cable" << int(C::Invalid) << QString();
    QTest::newRow("wi-fi spelt otherwise") << "wi-fi" << int(C::Invalid) << QString();
    QTest::newRow("serial without path") << "serial:" << int(C::Invalid) << QString();
    QTest::newRow("bare path") << "/dev/rfcomm0" << int(C::Invalid) << QString();
    QTest::newRow("bluetooth without address") << "bluetooth:" << int(C::Invalid) << QString();
    QTest::newRow("bluetooth, five bytes")
        << "bluetooth:00:16:53:3F:0C" << int(C::Invalid) << QString();
    QTest::newRow("bluetooth, not hex")
        << "bluetooth:00:16:53:3F:0C:1G" << int(C::Invalid) << QString();
    QTest::newRow("bluetooth without colons")
        << "bluetooth:0016533F0C1E" << int(C::Invalid) << QString();
    QTest::newRow("usb with a node") << "usb:/dev/hidraw0" << int(C::Invalid) << QString();
}

void tst_Ev3LinkChoice::parse()
{
    QFETCH(QString, value);
    QFETCH(int, kind);
    QFETCH(QString, target);
    const Ev3LinkChoice choice = Ev3LinkChoice::parse(value);
    QCOMPARE(int(choice.kind), kind);
    QCOMPARE(choice.target, target);
    if (kind == Ev3LinkChoice::Invalid)
        QCOMPARE(choice.error, errorFor(value));
    else
        QVERIFY(choice.error.isEmpty());
}

void tst_Ev3LinkChoice::badChoiceSendsNothing_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("unknown word") << "cable";
    QTest::newRow("serial without path") << "serial:";
    QTest::newRow("bad address") << "bluetooth:00:16:53";
}

void tst_Ev3LinkChoice::badChoiceSendsNothing()
{
    QFETCH(QString, value);
    // A brick beacons on Wi-Fi: a link that listened would find it.
    BrickSimulatorThread brick;
    brick.simulator()->setDiscoveryInterval(20);
    QVERIFY(brick.start());
    qputenv("EV3_LINK", value.toUtf8());
    Ev3 link;
    QSignalSpy errors(&link, &Ev3::errorChanged);
    QSignalSpy states(&link, &Ev3::connectionStateChanged);
    // The module asks again for every new instance and after every drop: said once.
    link.searchAndConnect();
    link.searchAndConnect();
    QTest::qWait(300);
    link.searchAndConnect();
    QCOMPARE(link.connectionState(), Ev3::Disconnected);
    QCOMPARE(link.error(), errorFor(value));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(states.count(), 0);
    QCOMPARE(brick.simulator()->record().discoveryAnswers, 0);
    QCOMPARE(brick.simulator()->record().connectionCount, 0);

    // Once the variable is right, the next search goes ahead.
    qputenv("EV3_LINK", "wifi");
    link.searchAndConnect();
    QTRY_COMPARE_WITH_TIMEOUT(link.connectionState(), Ev3::Connected, 5000);
    QVERIFY(link.error().isEmpty());
}

void tst_Ev3LinkChoice::unreachableTransports_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("adapter");         // EV3_BLUETOOTH_ADAPTER
    QTest::addColumn<QStringList>("errorStarts"); // what this machine may say

    QTest::newRow("no such serial device")
        << "serial:/nonexistent/rfcomm0"
        << "" << QStringList{"No serial device /nonexistent/rfcomm0: is the brick paired"};
    QTest::newRow("a file that is no serial device")
        << "serial:/dev/null"
        << "" << QStringList{"/dev/null is not a serial device: serial:PATH in EV3_LINK names"};
    // Bound to an adapter that no machine has, the socket has no route to any brick, so no
    // radio pages one: without Bluetooth in the kernel, or without that adapter, no adapter.
    QTest::newRow("no Bluetooth adapter")
        << "bluetooth:00:16:53:3F:0C:1E"
        << "00:00:00:00:00:01"
        << QStringList{"No Bluetooth here: the system offers no Bluetooth sockets",
                       "No Bluetooth adapter is up to reach 00:16:53:3F:0C:1E"};
    QTest::newRow("adapter that is no address")
        << "bluetooth:00:16:53:3F:0C:1E"
        << "hci0"
        << QStringList{"EV3_BLUETOOTH_ADAPTER is \"hci0\", which is no Bluetooth address"};
}

void tst_Ev3LinkChoice::unreachableTransports()
{
    QFETCH(QString, value);
    QFETCH(QString, adapter);
    QFETCH(QStringList, errorStarts);
    qputenv("EV3_LINK", value.toUtf8());
    qputenv("EV3_BLUETOOTH_ADAPTER", adapter.toUtf8());
    Ev3 link;
    QStringList states;
    connect(&link, &Ev3::connectionStateChanged, this, [&] {
        states << QMetaEnum::fromType<Ev3::ConnectionState>().valueToKey(link.connectionState());
    });
    QSignalSpy errors(&link, &Ev3::errorChanged);
    link.searchAndConnect();
    QTRY_COMPARE(link.connectionState(), Ev3::Disconnected);
    QCOMPARE(states, QStringList({"Searching", "Connecting", "Disconnected"}));
    const QString error = link.error();
    QVERIFY2(std::any_of(errorStarts.cbegin(), errorStarts.cend(),
                         [&](const QString &start) { return error.startsWith(start); }),
             qPrintable(error));
    // The module's retry meets the same failure: no new error.
    link.searchAndConnect();
    QTRY_COMPARE(states.size(), 6);
    QCOMPARE(link.error(), error);
    QCOMPARE(errors.count(), 1);
}

QTEST_GUILESS_MAIN(tst_Ev3LinkChoice)
#include "tst_ev3linkchoice.moc"
