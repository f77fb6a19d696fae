#include "demobrick.h"

#include <QMap>

#include <cmath>

namespace DemoBrick {

namespace {

constexpr int Readings = 6000;

struct Sensor
{
    const char *kind;   // the component kind
    const char *device; // ev3sim's name of the device that kind reads
    const char *series; // what it reads
};

const Sensor sensors[] = {
    {"Ev3DistanceSensor", "ultrasonic", "distance"},
    {"Ev3ButtonSensor", "touch", "clicks"},
    {"Ev3ClickCounterSensor", "touch", "clicks"},
    {"Ev3ColorSensor", "colour", "color"},
    {"Ev3RemoteSensor", "infrared", "remote"},
    {"Ev3LightSensor", "colour", "light"},
    {"Ev3GyroSensor", "gyro", "gyro"},
};

int intSetting(const FlowInstance &instance, const QString &name, int otherwise)
{
    for (const auto &setting : instance.settings)
        if (setting.first == name && setting.second.isDouble())
            return int(std::lround(setting.second.toDouble()));
    return otherwise;
}

bool boolSetting(const FlowInstance &instance, const QString &name, bool otherwise)
{
    for (const auto &setting : instance.settings)
        if (setting.first == name) {
            if (setting.second.isBool())
                return setting.second.toBool();
            if (setting.second.isDouble())
                return setting.second.toDouble() != 0;
        }
    return otherwise;
}

} // namespace

QString series(const QString &kind)
{
    static const int codes[] = {279, 292, 322, 390};
    QStringList values;
    for (int i = 0; i < Readings; ++i) {
        if (kind == QLatin1String("distance"))
            values << QString::number(40 + 30 * std::sin(2 * M_PI * i / 80), 'f', 1);
        else if (kind == QLatin1String("clicks"))
            values << QString::number(i / 40);
        else if (kind == QLatin1String("color"))
            values << QString::number(i / 10 % 7 + 1);
        else if (kind == QLatin1String("light"))
            values << QString::number(50 + 40 * std::sin(2 * M_PI * i / 120), 'f', 1);
        else if (kind == QLatin1String("gyro")) // a slow swing to and fro: angle, then rate
            values << QString::number(90 * std::sin(2 * M_PI * i / 100), 'f', 1)
                   << QString::number(90 * 2 * M_PI / 10 * std::cos(2 * M_PI * i / 100), 'f', 1);
        else // the remote's four buttons pressed and released in turn
            values << QString::number(i % 10 < 5 ? codes[i / 10 % 4] : 262);
    }
    return values.join(QLatin1Char(','));
}

Arguments forFlow(const Flow &flow)
{
    // By port ("1".."4", "A".."D"): the device, its readings and the instance that asked first.
    struct Wanted
    {
        QString device;
        QString series;
        QString instance;
    };
    QMap<QString, Wanted> ports;
    Arguments out;
    const auto want = [&](const QString &port, const Wanted &wanted) {
        const auto it = ports.constFind(port);
        if (it == ports.constEnd()) {
            ports.insert(port, wanted);
        } else if (it->device != wanted.device) {
            out.warnings << QStringLiteral("%1 and %2 want a %3 and a %4 on port %5; %1 gets it")
                                .arg(it->instance, wanted.instance, it->device, wanted.device,
                                     port);
        }
    };
    for (const FlowInstance &instance : flow.instances) {
        if (instance.module != QLatin1String("Ev3LegoModule"))
            continue;
        for (const Sensor &sensor : sensors) {
            const int port = intSetting(instance, QStringLiteral("port"), 1);
            if (instance.type == QLatin1String(sensor.kind) && port >= 1 && port <= 4)
                want(QString::number(port), {QLatin1String(sensor.device),
                                             series(QLatin1String(sensor.series)), instance.name});
        }
        if (instance.type == QLatin1String("Ev3MotorRotation")) {
            const int port = intSetting(instance, QStringLiteral("port"), 1);
            if (port >= 1 && port <= 4)
                want(QString(QLatin1Char(char('A' + port - 1))),
                     {QStringLiteral("large-motor"), QString(), instance.name});
        }
        if (instance.type == QLatin1String("Ev3MotorControl")) {
            for (const char letter : {'A', 'B', 'C', 'D'}) {
                const QString port(QLatin1Char{letter});
                if (boolSetting(instance, QStringLiteral("port") + port, letter == 'A'))
                    want(port, {QStringLiteral("large-motor"), QString(), instance.name});
            }
        }
    }
    out.arguments << QStringLiteral("--loop");
    for (auto it = ports.constBegin(); it != ports.constEnd(); ++it) {
        out.arguments << QStringLiteral("--device") << it.key() + QLatin1Char('=') + it->device;
        if (!it->series.isEmpty())
            out.arguments << QStringLiteral("--value") << it.key() + QLatin1Char('=') + it->series;
    }
    return out;
}

} // namespace DemoBrick
