// The brick the demo simulates for a flow, and the flow of docs/own-flow.md against the
// modules it names, so that the page's flow cannot go stale.
#include "demobrick.h"
#include "flowloader.h"
#include "modulebaseappqel.h"
#include "pluginhost.h"

#include <QtTest>

namespace {

// The --device arguments alone, "PORT=TYPE" in ev3sim's order.
QStringList devices(const QStringList &arguments)
{
    QStringList out;
    for (int i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("--device"))
            out << arguments[i + 1];
    return out;
}

Flow parsed(const QByteArray &instances)
{
    Flow flow;
    QList<FlowError> errors;
    const bool ok = FlowLoader::parse("{\"instances\": [" + instances + "]}", QStringLiteral("t"),
                                      QString(), flow, errors);
    if (!ok)
        qWarning() << errors.value(0).text();
    return flow;
}

} // namespace

class tst_DemoBrick : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void devicesOfAFlow_data();
    void devicesOfAFlow();
    void readingsGoRound();
    void ownFlowFitsTheModules();
};

void tst_DemoBrick::devicesOfAFlow_data()
{
    QTest::addColumn<QByteArray>("instances");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<int>("warnings");

    QTest::newRow("the kinds' own ports when unset")
        << QByteArray(R"({"name": "d", "module": "Ev3LegoModule", "type": "Ev3DistanceSensor"},
                         {"name": "m", "module": "Ev3LegoModule", "type": "Ev3MotorControl"})")
        << QStringList{"1=ultrasonic", "A=large-motor"} << 0;
    QTest::newRow("ports from the settings, motors on every port switched on")
        << QByteArray(
               R"({"name": "c", "module": "Ev3LegoModule", "type": "Ev3ColorSensor",
                   "settings": {"port": 3}},
                  {"name": "r", "module": "Ev3LegoModule", "type": "Ev3RemoteSensor",
                   "settings": {"port": 4}},
                  {"name": "m", "module": "Ev3LegoModule", "type": "Ev3MotorControl",
                   "settings": {"portA": false, "portC": true, "portD": 1}},
                  {"name": "w", "module": "Ev3LegoModule", "type": "Ev3MotorRotation",
                   "settings": {"port": 2}})")
        << QStringList{"3=colour", "4=infrared", "B=large-motor", "C=large-motor", "D=large-motor"}
        << 0;
    QTest::newRow("touch and clicks share a touch sensor")
        << QByteArray(R"({"name": "t", "module": "Ev3LegoModule", "type": "Ev3ButtonSensor",
                          "settings": {"port": 2}},
                         {"name": "k", "module": "Ev3LegoModule",
                          "type": "Ev3ClickCounterSensor", "settings": {"port": 2}})")
        << QStringList{"2=touch"} << 0;
    QTest::newRow("two devices on one port: the first instance's, and a warning")
        << QByteArray(R"({"name": "g", "module": "Ev3LegoModule", "type": "Ev3GyroSensor"},
                         {"name": "d", "module": "Ev3LegoModule", "type": "Ev3DistanceSensor"})")
        << QStringList{"1=gyro"} << 1;
    QTest::newRow("ports the brick lacks and other modules are left out")
        << QByteArray(R"({"name": "d", "module": "Ev3LegoModule", "type": "Ev3DistanceSensor",
                          "settings": {"port": 9}},
                         {"name": "c", "module": "GraphModule", "type": "Chart"},
                         {"name": "s", "module": "Ev3LegoModule", "type": "Ev3Sound"})")
        << QStringList{} << 0;
}

void tst_DemoBrick::devicesOfAFlow()
{
    QFETCH(QByteArray, instances);
    QFETCH(QStringList, devices);
    QFETCH(int, warnings);
    const DemoBrick::Arguments brick = DemoBrick::forFlow(parsed(instances));
    QCOMPARE(::devices(brick.arguments), devices);
    QCOMPARE(brick.warnings.size(), warnings);
    QCOMPARE(brick.arguments.value(0), QStringLiteral("--loop"));
    // Every sensor port has readings; motors have none.
    for (const QString &device : devices) {
        const QString port = device.section(QLatin1Char('='), 0, 0);
        const bool hasValues =
            brick.arguments.filter(QRegularExpression(QLatin1Char('^') + port + "=[-0-9]"))
                .size() == 1;
        QCOMPARE(hasValues, port.at(0).isDigit());
    }
}

void tst_DemoBrick::readingsGoRound()
{
    // About five minutes at the sensors' 100 ms, and values the kinds can read.
    for (const char *kind : {"distance", "clicks", "color", "remote", "light"}) {
        const QStringList values = DemoBrick::series(QLatin1String(kind)).split(QLatin1Char(','));
        QCOMPARE(values.size(), 6000);
        for (const QString &v : values) {
            bool ok = false;
            v.toDouble(&ok);
            QVERIFY2(ok, kind);
        }
    }
    // Angle and rate in turn, for one read of both.
    QCOMPARE(DemoBrick::series(QStringLiteral("gyro")).count(QLatin1Char(',')), 2 * 6000 - 1);
    QStringList colors = DemoBrick::series(QStringLiteral("color")).split(QLatin1Char(','));
    colors.removeDuplicates();
    QCOMPARE(colors.size(), 7);
}

void tst_DemoBrick::ownFlowFitsTheModules()
{
    const QString file = QStringLiteral(QZ_SOURCE_DIR "/platform/flows/sensors-and-motor.json");
    Flow flow;
    QList<FlowError> errors;
    QVERIFY2(FlowLoader::load(file, flow, errors), qPrintable(errors.value(0).text()));
    QCOMPARE(flow.plugins, (QStringList{"ev3module", "bcimodule"}));

    PluginHost host;
    QStringList checked;
    for (const char *plugin : {QZ_EV3_PLUGIN, QZ_BCI_PLUGIN}) {
        QString error;
        QVERIFY2(host.load(QLatin1String(plugin), &error), qPrintable(error));
    }
    for (const PluginHost::Plugin &p : host.plugins()) {
        const QList<PlatformProtocol::KindDesc> kinds =
            PlatformProtocol::KindDesc::allOf(*p.module);
        QStringList bad;
        errors = FlowLoader::checkModule(flow, p.module->name(), kinds, &bad);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).text()));
        // These kinds declare every object they have at once.
        for (const FlowInstance &instance : flow.instances) {
            if (instance.module != p.module->name())
                continue;
            QStringList objects;
            for (const PlatformProtocol::KindDesc &kind : kinds)
                if (kind.typeName == instance.type)
                    for (const auto &object : kind.objects)
                        objects << object.name;
            errors = FlowLoader::checkObjects(flow, instance.name, objects);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).text()));
            checked << instance.name;
        }
    }
    QCOMPARE(checked.size(), 4);
    // The chart's inputs: value0 and, with "channels" at 2, value1.
    const FlowInstance *chart = flow.instance(QStringLiteral("chart"));
    QVERIFY(chart);
    QCOMPARE(chart->type, QStringLiteral("Chart"));
    QVERIFY(chart->settings.contains({QStringLiteral("channels"), QJsonValue(2)}));
    QCOMPARE(DemoBrick::forFlow(flow).arguments.filter(QStringLiteral("=")).size(), 5);
    QCOMPARE(devices(DemoBrick::forFlow(flow).arguments),
             (QStringList{"1=ultrasonic", "2=touch", "A=large-motor"}));
    host.unloadAll();
}

QTEST_GUILESS_MAIN(tst_DemoBrick)
#include "tst_demobrick.moc"
