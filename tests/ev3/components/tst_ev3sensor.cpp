#include "ev3brickfixture.h"
#include "ev3motor.h"
#include "ev3sensor.h"
#include "ev3sensorbutton.h"
#include "ev3sensorclickcounter.h"
#include "ev3sensorcolor.h"
#include "ev3sensordistance.h"
#include "ev3sensorremote.h"
#include "ev3sound.h"

#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>

using Marks = QList<QStringList>;

class tst_Ev3Sensor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kinds_data();
    void kinds();
    void portMetadata();
    void colorDecode_data();
    void colorDecode();
    void remoteDecode_data();
    void remoteDecode();
    void readFrames();
    void repliesThroughModule_data();
    void repliesThroughModule();
    void twoColorSensors();
    void instanceIdsOfTheLinksOwnCounters();
    void timeout();
    void destroyStopsPolling();
};

namespace {

std::unique_ptr<Ev3Sensor> makeSensor(int type)
{
    switch (type) {
    case Ev3Sensor::SensorDistance:
        return std::make_unique<Ev3SensorDistance>(nullptr);
    case Ev3Sensor::SensorColor:
        return std::make_unique<Ev3SensorColor>(nullptr);
    case Ev3Sensor::SensorButton:
        return std::make_unique<Ev3SensorButton>(nullptr);
    case Ev3Sensor::SensorClickCounter:
        return std::make_unique<Ev3SensorClickCounter>(nullptr);
    default:
        return std::make_unique<Ev3SensorRemote>(nullptr);
    }
}

// What one sensor instance marks, one list per reply, in the order of the replies.
class MarkLog
{
public:
    MarkLog(ComponentBase *component, int replies)
    {
        auto *sensor = qobject_cast<Ev3Sensor *>(component);
        // Connected after onCreate, so each reply's marks are in when this runs.
        QObject::connect(sensor, &Ev3LegoComponent::readyResponse, sensor, [this] {
            groups << current;
            current.clear();
        });
        QObject::connect(sensor, &ComponentBase::outputTouched, sensor,
                         [this](const QString &name) { current << name; });
        wanted = replies;
    }
    bool wait() const
    {
        return QTest::qWaitFor([this] { return groups.size() >= wanted; }, 5000);
    }
    Marks first() const { return groups.mid(0, wanted); }

    Marks groups;

private:
    QStringList current;
    int wanted = 0;
};

} // namespace

void tst_Ev3Sensor::kinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<quint32>("typeId");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("outputType");
    QTest::addColumn<QStringList>("outputs");
    QTest::newRow("distance") << 0 << "Ev3SensorDistance"
                              << "Ev3DistanceSensor" << Ev3SensorDistance::TypeId << 0
                              << int(QMetaType::Float) << QStringList{"distance"};
    QTest::newRow("colour") << 1 << "Ev3SensorColor"
                            << "Ev3ColorSensor" << Ev3SensorColor::TypeId << 2
                            << int(QMetaType::Bool)
                            << QStringList{"colorBlack", "colorBlue",  "colorGreen", "colorYellow",
                                           "colorRed",   "colorWhite", "colorOrange"};
    QTest::newRow("button") << 2 << "Ev3SensorButton"
                            << "Ev3ButtonSensor" << Ev3SensorButton::TypeId << 0
                            << int(QMetaType::Bool) << QStringList{"onPressButton"};
    QTest::newRow("click counter") << 3 << "Ev3SensorClickCounter"
                                   << "Ev3ClickCounterSensor" << Ev3SensorClickCounter::TypeId << 1
                                   << int(QMetaType::Float) << QStringList{"countClick"};
    QTest::newRow("remote") << 4 << "Ev3SensorRemote"
                            << "Ev3RemoteSensor" << Ev3SensorRemote::TypeId << 3
                            << int(QMetaType::Bool)
                            << QStringList{"button1", "button2", "button3", "button4"};
}

void tst_Ev3Sensor::kinds()
{
    QFETCH(int, type);
    QFETCH(QString, className);
    QFETCH(QString, typeName);
    QFETCH(quint32, typeId);
    QFETCH(int, mode);
    QFETCH(int, outputType);
    QFETCH(QStringList, outputs);

    const auto sensor = makeSensor(type);
    QCOMPARE(QString::fromLatin1(sensor->metaObject()->className()), className);
    QCOMPARE(int(sensor->sensorType()), type);
    QCOMPARE(sensor->typeName, typeName);
    QCOMPARE(sensor->typeId, typeId);
    QCOMPARE(sensor->deviceMode(), mode);
    QVERIFY(sensor->icon.isEmpty());
    QVERIFY(sensor->description.isEmpty());
    QVERIFY(!sensor->ev3);

    const QList<ObjectInfo *> &bound = sensor->boundObjects();
    QCOMPARE(bound.size(), outputs.size() + 2);
    for (int i = 0; i < outputs.size(); ++i) {
        QCOMPARE(bound.at(i)->name, outputs.at(i));
        QCOMPARE(bound.at(i)->kind, ObjectInfo::Output);
        QCOMPARE(bound.at(i)->valueType(), outputType);
        QCOMPARE(int(bound.at(i)->objectId), i);
    }
    for (int i = 0; i < 2; ++i) {
        const ObjectInfo *setting = bound.at(outputs.size() + i);
        QCOMPARE(setting->name, QString(i == 0 ? "timeout" : "port"));
        QCOMPARE(setting->kind, ObjectInfo::Setting);
        QCOMPARE(setting->valueType(), int(QMetaType::Int));
    }
    QCOMPARE(*static_cast<const int *>(sensor->object("timeout")->readPointer), 100);
    QCOMPARE(*static_cast<const int *>(sensor->object("port")->readPointer), 1);
}

void tst_Ev3Sensor::portMetadata()
{
    Ev3SensorColor sensor(nullptr);
    QByteArray minimum, maximum, byDefault;
    const ObjectInfo *port = sensor.object("port");
    QVERIFY(port->readMeta(minimum, ObjectInfo::MetaMinimum));
    QVERIFY(port->readMeta(maximum, ObjectInfo::MetaMaximum));
    QVERIFY(port->readMeta(byDefault, ObjectInfo::MetaDefault));
    QCOMPARE(minimum.toHex(' '), QByteArray("01 00 00 00"));
    QCOMPARE(maximum.toHex(' '), QByteArray("04 00 00 00"));
    QCOMPARE(byDefault.toHex(' '), QByteArray("01 00 00 00"));
    QByteArray none;
    QVERIFY(!sensor.object("timeout")->readMeta(none, ObjectInfo::MetaMinimum));
}

void tst_Ev3Sensor::colorDecode_data()
{
    QTest::addColumn<QVector<float>>("replies");
    QTest::addColumn<Marks>("marks");  // per reply, in order
    QTest::addColumn<int>("trueFlag"); // after the last reply; -1 for none
    QTest::newRow("5 5 3 0") << QVector<float>{5, 5, 3, 0}
                             << Marks{{"colorRed", "colorRed"},
                                      {"colorRed"},
                                      {"colorRed", "colorGreen"},
                                      {"colorGreen", "colorGreen"}}
                             << -1;
    QTest::newRow("7.9 is orange")
        << QVector<float>{7.9f} << Marks{{"colorRed", "colorOrange"}} << 6;
    QTest::newRow("1 is black") << QVector<float>{1} << Marks{{"colorRed", "colorBlack"}} << 0;
    QTest::newRow("0 first marks the initial colour once")
        << QVector<float>{0} << Marks{{"colorRed"}} << -1;
    QTest::newRow("8 is no colour")
        << QVector<float>{2, 8} << Marks{{"colorRed", "colorBlue"}, {"colorBlue", "colorBlue"}}
        << -1;
    QTest::newRow("negative code")
        << QVector<float>{6, -3} << Marks{{"colorRed", "colorWhite"}, {"colorWhite", "colorWhite"}}
        << -1;
    QTest::newRow("nan is code 0")
        << QVector<float>{4, std::numeric_limits<float>::quiet_NaN()}
        << Marks{{"colorRed", "colorYellow"}, {"colorYellow", "colorYellow"}} << -1;
    QTest::newRow("huge value is no colour")
        << QVector<float>{3e20f} << Marks{{"colorRed", "colorRed"}} << -1;
}

void tst_Ev3Sensor::colorDecode()
{
    QFETCH(QVector<float>, replies);
    QFETCH(Marks, marks);
    QFETCH(int, trueFlag);
    Ev3Sensor::ColorOutputs outputs;
    Marks got;
    for (float reply : replies)
        got << outputs.decode(reply);
    QCOMPARE(got, marks);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(outputs.flags[std::size_t(i)], i == trueFlag);
}

void tst_Ev3Sensor::remoteDecode_data()
{
    QTest::addColumn<QVector<float>>("replies");
    QTest::addColumn<Marks>("marks");
    QTest::addColumn<QVector<bool>>("flags"); // after the last reply
    QTest::newRow("287 300 270") << QVector<float>{287, 300, 270}
                                 << Marks{{"button1"}, {"button2"}, {"button2"}}
                                 << QVector<bool>{false, false, false, false};
    QTest::newRow("a press keeps the others")
        << QVector<float>{287, 300} << Marks{{"button1"}, {"button2"}}
        << QVector<bool>{true, true, false, false};
    QTest::newRow("both codes of every button")
        << QVector<float>{279, 292, 322, 390, 330.5f, 398}
        << Marks{{"button1"}, {"button2"}, {"button3"}, {"button4"}, {"button3"}, {"button4"}}
        << QVector<bool>{true, true, true, true};
    QTest::newRow("262 releases") << QVector<float>{390, 262} << Marks{{"button4"}, {"button4"}}
                                  << QVector<bool>{false, false, false, false};
    QTest::newRow("release before any press names no output")
        << QVector<float>{270} << Marks{{""}} << QVector<bool>{false, false, false, false};
    QTest::newRow("unknown codes do nothing")
        << QVector<float>{322, 0, 288, -287, std::numeric_limits<float>::quiet_NaN(), 3e20f}
        << Marks{{"button3"}, {}, {}, {}, {}, {}} << QVector<bool>{false, false, true, false};
}

void tst_Ev3Sensor::remoteDecode()
{
    QFETCH(QVector<float>, replies);
    QFETCH(Marks, marks);
    QFETCH(QVector<bool>, flags);
    Ev3Sensor::RemoteOutputs outputs;
    Marks got;
    for (float reply : replies)
        got << outputs.decode(reply);
    QCOMPARE(got, marks);
    // Element by element: QVector's iterator-range constructor is from Qt 5.14.
    QVector<bool> gotFlags;
    for (bool flag : outputs.flags)
        gotFlags << flag;
    QCOMPARE(gotFlags, flags);
}

void tst_Ev3Sensor::readFrames()
{
    // One instance of each kind, each on a port of its own, after two that read nothing: the
    // instance id, the port minus one and the kind's mode in every frame it sends. One at a
    // time, so that each read waits alone and goes out as its own frame.
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    // Each on the device its kind reads.
    const int devices[] = {16, 29, 30, 33}; // touch, colour, ultrasonic, infrared
    for (int port = 0; port < 4; ++port)
        f.sim()->setDeviceType(port, devices[port]);
    QVERIFY(f.createConnected(Ev3Motor::TypeId) == 1);
    QCOMPARE(f.module->createComponent(Ev3Sound::TypeId), quint16(2));
    QVERIFY(f.waitForPorts());
    const QList<QPair<quint32, int>> kinds{{Ev3SensorColor::TypeId, 2},
                                           {Ev3SensorClickCounter::TypeId, 1},
                                           {Ev3SensorRemote::TypeId, 4},
                                           {Ev3SensorDistance::TypeId, 3},
                                           {Ev3SensorButton::TypeId, 1}};
    const QHash<quint16, QByteArray> expected{
        // The colour sensor with id 3 on port 2, and the click counter on port 1, as written.
        {3, "0d 00 03 00 00 04 00 99 1d 00 01 00 02 01 60"},
        {4, "0d 00 04 00 00 04 00 99 1d 00 00 00 01 01 60"},
        {5, "0d 00 05 00 00 04 00 99 1d 00 03 00 03 01 60"},
        {6, "0d 00 06 00 00 04 00 99 1d 00 02 00 00 01 60"},
        {7, "0d 00 07 00 00 04 00 99 1d 00 00 00 00 01 60"}};
    for (const auto &kind : kinds) {
        f.sim()->clearRecords();
        const quint16 id = f.module->createComponent(kind.first);
        QVERIFY(f.module->receiveValue(id, "port", kind.second));
        QByteArrayList sent;
        QVERIFY(QTest::qWaitFor(
            [&] {
                sent = Ev3BrickFixture::hex(f.brickFrames());
                return sent.size() >= 2;
            },
            5000));
        f.module->destroyComponent(id);
        for (const QByteArray &frame : qAsConst(sent))
            QCOMPARE(frame, expected.value(id));
    }
}

void tst_Ev3Sensor::repliesThroughModule_data()
{
    QTest::addColumn<quint32>("typeId");
    QTest::addColumn<QVector<float>>("replies"); // the brick's values on port 1, the last repeats
    QTest::addColumn<Marks>("marks");            // for the replies listed
    QTest::addColumn<QVariantMap>("outputs");    // once every listed reply is in
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const QVariantMap noColor{{"colorBlack", false},  {"colorBlue", false}, {"colorGreen", false},
                              {"colorYellow", false}, {"colorRed", false},  {"colorWhite", false},
                              {"colorOrange", false}};
    QVariantMap orange = noColor;
    orange["colorOrange"] = true;
    // The colour and remote codes are in colorDecode and remoteDecode; through the module, one
    // row of each shows that the outputs follow.
    QTest::newRow("colour 7.9 is orange")
        << Ev3SensorColor::TypeId << QVector<float>{7.9f}
        << Marks{{"colorRed", "colorOrange"}, {"colorOrange"}} << orange;
    QTest::newRow("button 1.0 then 0.0")
        << Ev3SensorButton::TypeId << QVector<float>{1.0f, 0.0f}
        << Marks{{"onPressButton"}, {"onPressButton"}, {"onPressButton"}}
        << QVariantMap{{"onPressButton", false}};
    QTest::newRow("button on an empty port counts as pressed")
        << Ev3SensorButton::TypeId << QVector<float>{nan} << Marks{{"onPressButton"}}
        << QVariantMap{{"onPressButton", true}};
    QTest::newRow("distance") << Ev3SensorDistance::TypeId << QVector<float>{12.5f, 255.0f}
                              << Marks{{"distance"}, {"distance"}}
                              << QVariantMap{{"distance", 255.0f}};
    QTest::newRow("click counter")
        << Ev3SensorClickCounter::TypeId << QVector<float>{0.0f, 3.0f}
        << Marks{{"countClick"}, {"countClick"}} << QVariantMap{{"countClick", 3.0f}};
    QTest::newRow("remote 287 300 270")
        << Ev3SensorRemote::TypeId << QVector<float>{287, 300, 270}
        << Marks{{"button1"}, {"button2"}, {"button2"}, {"button2"}}
        << QVariantMap{
               {"button1", false}, {"button2", false}, {"button3", false}, {"button4", false}};
}

void tst_Ev3Sensor::repliesThroughModule()
{
    QFETCH(quint32, typeId);
    QFETCH(QVector<float>, replies);
    QFETCH(Marks, marks);
    QFETCH(QVariantMap, outputs);
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setPortValues(0, replies);
    QVERIFY(f.startBrick());
    const quint16 id = f.module->createComponent(typeId);
    QVERIFY(f.module->receiveValue(id, "timeout", 20));
    MarkLog log(f.module->component(id), marks.size());
    QVERIFY(log.wait());
    QCOMPARE(log.first(), marks);
    for (auto it = outputs.cbegin(); it != outputs.cend(); ++it) {
        if (it->userType() == QMetaType::Bool)
            QCOMPARE(f.value<bool>(id, it.key()), it->toBool());
        else
            QCOMPARE(f.value<float>(id, it.key()), it->toFloat());
    }
}

void tst_Ev3Sensor::instanceIdsOfTheLinksOwnCounters()
{
    // The framework hands out ids from 1 upwards through the whole 16-bit range, so a long
    // enough life gives an instance the counter of one of the link's own requests (the brick's
    // name read has 0xFFFE). Such an instance reads under a counter of its own and publishes; an
    // ordinary one keeps its id on the wire.
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setDeviceType(0, 30); // ultrasonic
    f.sim()->setPortValue(0, 42.0f);
    QVERIFY(f.startBrick());
    const quint16 ordinary = f.module->createComponent(Ev3SensorDistance::TypeId);
    QVERIFY(f.waitForState(Ev3::Connected));
    while (f.module->createComponent(Ev3Sound::TypeId) != 0xFFFD)
        f.module->destroyComponent(quint16(f.module->components.lastKey()));
    f.module->destroyComponent(0xFFFD);
    const quint16 high = f.module->createComponent(Ev3SensorDistance::TypeId);
    QCOMPARE(high, quint16(0xFFFE));
    f.sim()->clearRecords();
    QVERIFY(f.module->receiveValue(high, "timeout", 20));
    QTRY_COMPARE(f.value<float>(high, "distance"), 42.0f);
    QTRY_COMPARE(f.value<float>(ordinary, "distance"), 42.0f);

    QSet<quint16> counters;
    for (const QByteArray &frame : f.brickFrames())
        if (frame.size() > 4 && quint8(frame.at(4)) == 0x00)
            counters << quint16(quint8(frame.at(2)) | quint8(frame.at(3)) << 8);
    QVERIFY2(counters.contains(ordinary), qPrintable(QString::number(counters.size())));
    QCOMPARE(counters.size(), 2);
    for (quint16 counter : qAsConst(counters))
        QVERIFY2(counter != 0 && counter < 0xFF00, qPrintable(QString::number(counter, 16)));
}

void tst_Ev3Sensor::twoColorSensors()
{
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setPortValue(0, 5);
    f.sim()->setPortValue(1, 3);
    QVERIFY(f.startBrick());
    const quint16 red = f.module->createComponent(Ev3SensorColor::TypeId);
    const quint16 green = f.module->createComponent(Ev3SensorColor::TypeId);
    QVERIFY(f.module->receiveValue(green, "port", 2));
    MarkLog redLog(f.module->component(red), 6);
    MarkLog greenLog(f.module->component(green), 6);
    QVERIFY(redLog.wait());
    QVERIFY(greenLog.wait());
    // Each compares with its own previous code: after the first reply only its own colour.
    QCOMPARE(redLog.first(), Marks({{"colorRed", "colorRed"},
                                    {"colorRed"},
                                    {"colorRed"},
                                    {"colorRed"},
                                    {"colorRed"},
                                    {"colorRed"}}));
    QCOMPARE(greenLog.first(), Marks({{"colorRed", "colorGreen"},
                                      {"colorGreen"},
                                      {"colorGreen"},
                                      {"colorGreen"},
                                      {"colorGreen"},
                                      {"colorGreen"}}));
    QCOMPARE(f.value<bool>(red, "colorRed"), true);
    QCOMPARE(f.value<bool>(green, "colorRed"), false);
    QCOMPARE(f.value<bool>(green, "colorGreen"), true);
}

void tst_Ev3Sensor::timeout()
{
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setPortValue(0, 20.0f);
    const quint16 id = f.createConnected(Ev3SensorDistance::TypeId);
    QVERIFY(id);
    auto *sensor = qobject_cast<Ev3LegoComponent *>(f.module->component(id));
    QVERIFY(f.module->receiveValue(id, "timeout", 500));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> at;
    connect(sensor, &Ev3LegoComponent::readyResponse, this, [&] { at << clock.elapsed(); });
    QVERIFY(QTest::qWaitFor([&] { return at.size() >= 3; }, 5000));
    // Loose bounds: this checks the interval the timer runs with, not its precision.
    for (int i = 1; i < at.size(); ++i) {
        const qint64 gap = at.at(i) - at.at(i - 1);
        QVERIFY2(gap >= 400 && gap < 2000, qPrintable(QString::number(gap)));
    }

    // Below 10 ms the sensor still polls every 10 ms, not as fast as the event loop can: six
    // replies span at least five periods, less what the first one may have been held up.
    QVERIFY(f.module->receiveValue(id, "timeout", 0));
    at.clear();
    clock.restart();
    QVERIFY(QTest::qWaitFor([&] { return at.size() >= 6; }, 5000));
    const qint64 span = at.last() - at.first();
    QVERIFY2(span >= 25, qPrintable(QString::number(span)));
}

void tst_Ev3Sensor::destroyStopsPolling()
{
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    f.sim()->setPortValue(0, 5.0f);
    const quint16 id = f.createConnected(Ev3SensorColor::TypeId);
    QVERIFY(id);
    QVERIFY(f.module->receiveValue(id, "timeout", 10));
    QVERIFY(f.brick.waitForFrames(2));
    f.module->destroyComponent(id);
    // Anything already on its way is in once the marker is.
    f.takeFrames();
    QTest::qWait(100);
    QCOMPARE(f.takeFrames(), QByteArrayList{});
}

QTEST_GUILESS_MAIN(tst_Ev3Sensor)
#include "tst_ev3sensor.moc"
