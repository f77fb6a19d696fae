#include "brickexecutor.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

QByteArray BrickExecutor::execute(const BrickCommand &cmd, bool *ok)
{
    QByteArray globals(cmd.globalBytes, '\0');
    *ok = true;
    // The firmware runs the operations in order and stops at one that fails.
    for (const BrickCommand::Operation &op : cmd.operations) {
        switch (op.opcode) {
        case BrickCommand::OpNop:
            break;
        case BrickCommand::OpOutputStop:
        case BrickCommand::OpOutputPower:
        case BrickCommand::OpOutputSpeed:
        case BrickCommand::OpOutputStart:
        case BrickCommand::OpOutputPolarity:
        case BrickCommand::OpOutputClrCount:
            *ok = runMotorOp(cmd, op);
            break;
        case BrickCommand::OpSound:
            runTone(op);
            break;
        case BrickCommand::OpInputDevice:
            *ok = op.subcommand == BrickCommand::GetTypeMode ? typeMode(cmd, op, globals)
                                                             : readySi(cmd, op, globals);
            break;
        case BrickCommand::OpInputDeviceList:
            *ok = deviceList(cmd, op, globals);
            break;
        case BrickCommand::OpUiRead:
            *ok = uiRead(cmd, op, globals);
            break;
        case BrickCommand::OpComGet:
            *ok = comGet(cmd, op, globals);
            break;
        default:
            fail(cmd,
                 QStringLiteral("opcode 0x%1 not run").arg(op.opcode, 2, 16, QLatin1Char('0')));
            *ok = false;
            break;
        }
        if (!*ok)
            break;
    }
    return globals;
}

void BrickExecutor::fail(const BrickCommand &cmd, const QString &text)
{
    log({{"event", "error"}, {"counter", cmd.counter}, {"text", text}});
}

bool BrickExecutor::runMotorOp(const BrickCommand &cmd, const BrickCommand::Operation &op)
{
    const auto &p = op.parameters;
    auto constant = [&](int i) { return p.at(i).kind == BrickCommand::Parameter::Constant; };
    if (!constant(0) || !constant(1) || (p.size() > 2 && !constant(2))) {
        fail(cmd, QStringLiteral("motor parameters must be constants"));
        return false;
    }
    const int mask = p.at(1).value;
    if (mask < 0 || mask > 0x0F) {
        fail(cmd, QStringLiteral("port mask %1").arg(mask));
        return false;
    }
    const int value = p.size() > 2 ? p.at(2).value : 0;
    QVariantMap entry{{"event", "motor"}, {"layer", p.at(0).value}, {"ports", mask}};
    switch (op.opcode) {
    case BrickCommand::OpOutputStop:
        entry.insert("op", "stop");
        entry.insert("brake", value);
        break;
    case BrickCommand::OpOutputPower:
        entry.insert("op", "power");
        entry.insert("power", value);
        break;
    case BrickCommand::OpOutputSpeed:
        entry.insert("op", "speed");
        entry.insert("speed", value);
        break;
    case BrickCommand::OpOutputStart:
        entry.insert("op", "start");
        break;
    case BrickCommand::OpOutputClrCount:
        entry.insert("op", "clearCount");
        break;
    default:
        entry.insert("op", "polarity");
        entry.insert("polarity", value);
        break;
    }
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1 << i)))
            continue;
        Tacho &t = tachos[i];
        t.advance();
        switch (op.opcode) {
        case BrickCommand::OpOutputPower:
        case BrickCommand::OpOutputSpeed:
            t.power = qBound(-100, value, 100);
            break;
        case BrickCommand::OpOutputPolarity:
            t.polarity = value == 0 ? -t.polarity : (value < 0 ? -1 : 1);
            break;
        case BrickCommand::OpOutputStart:
            t.running = true;
            break;
        case BrickCommand::OpOutputStop:
            t.running = false;
            break;
        case BrickCommand::OpOutputClrCount:
            t.degrees = 0.0;
            break;
        default:
            break;
        }
    }
    log(entry);
    return true;
}

void BrickExecutor::runTone(const BrickCommand::Operation &op)
{
    const auto &p = op.parameters;
    if (op.subcommand == BrickCommand::SoundTone) {
        log({{"event", "tone"},
             {"volume", p.at(0).value},
             {"frequency", p.at(1).value},
             {"duration", p.at(2).value}});
    } else {
        log({{"event", "tone"}, {"op", "break"}});
    }
}

bool BrickExecutor::readySi(const BrickCommand &cmd, const BrickCommand::Operation &op,
                            QByteArray &globals)
{
    const auto &p = op.parameters;
    const int port = p.at(1).value;
    const int mode = p.at(3).value;
    // Input ports 0..3 hold sensors; 16..19 are the output ports' tachos.
    const bool sensor = port >= 0 && port <= 3;
    const bool tacho = port >= 16 && port <= 19;
    if (p.at(1).kind != BrickCommand::Parameter::Constant || (!sensor && !tacho) ||
        (tacho && mode != 0 && mode != 1 && mode != 2)) {
        fail(cmd, QStringLiteral("READY_SI on port %1 mode %2").arg(port).arg(mode));
        return false;
    }
    if (sensor && failing[port]) {
        fail(cmd, QStringLiteral("READY_SI on port %1 failed").arg(port));
        return false;
    }
    // The firmware sets the device to the mode that a read asks for.
    devices[slotOf(port)].mode = mode;
    const bool empty = deviceType(port) == Ev3Devices::None;
    const QVector<float> scripted =
        sensor && !empty ? nextPortValues(port, mode, p.size() - 5) : QVector<float>();
    for (int i = 5; i < p.size(); ++i) {
        const int index = p.at(i).value;
        // The firmware wants floats at offsets divisible by four.
        if (p.at(i).kind != BrickCommand::Parameter::GlobalVariable || index < 0 ||
            index + 4 > globals.size() || index % 4 != 0) {
            fail(cmd, QStringLiteral("READY_SI result to global byte %1 of %2")
                          .arg(index)
                          .arg(globals.size()));
            return false;
        }
        float value;
        if (empty) {
            value = std::nanf("");
        } else if (sensor) {
            value = scripted.at(i - 5);
        } else {
            Tacho &t = tachos[port - 16];
            t.advance();
            value = mode == 0   ? float(std::trunc(t.degrees))
                    : mode == 1 ? float(t.degrees / 360.0)
                                : t.speed();
        }
        qToLittleEndian<float>(value, globals.data() + index);
        log({{"event", "read"},
             {"port", port},
             {"type", p.at(2).value},
             {"mode", mode},
             {"value", std::isnan(value) ? QVariant("nan") : QVariant(double(value))}});
    }
    return true;
}

bool BrickExecutor::uiRead(const BrickCommand &cmd, const BrickCommand::Operation &op,
                           QByteArray &globals)
{
    const BrickCommand::Parameter &result = op.parameters.at(0);
    const int width = op.subcommand == BrickCommand::GetVbatt ? 4 : 1;
    if (result.kind != BrickCommand::Parameter::GlobalVariable || result.value < 0 ||
        result.value + width > globals.size() || result.value % width != 0) {
        fail(cmd, QStringLiteral("opUI_READ result to global byte %1 of %2")
                      .arg(result.value)
                      .arg(globals.size()));
        return false;
    }
    if (op.subcommand == BrickCommand::GetVbatt) {
        // A battery read asks for the voltage first; the level that follows goes with it.
        const float volts = batteryVolts.at(qMin(batteryNext, batteryVolts.size() - 1));
        qToLittleEndian<float>(volts, globals.data() + result.value);
        log({{"event", "battery"}, {"volts", double(volts)}});
    } else {
        const int level = batteryPercent.at(qMin(batteryNext, batteryPercent.size() - 1));
        globals[result.value] = char(qBound(0, level, 100));
        const int length = qMax(batteryVolts.size(), batteryPercent.size());
        if (batteryNext < length)
            ++batteryNext;
        if (loopValues && batteryNext == length)
            batteryNext = 0;
        log({{"event", "battery"}, {"percent", level}});
    }
    return true;
}

bool BrickExecutor::comGet(const BrickCommand &cmd, const BrickCommand::Operation &op,
                           QByteArray &globals)
{
    const BrickCommand::Parameter &length = op.parameters.at(0);
    const BrickCommand::Parameter &result = op.parameters.at(1);
    if (length.kind != BrickCommand::Parameter::Constant || length.value < 1 ||
        result.kind != BrickCommand::Parameter::GlobalVariable || result.value < 0 ||
        length.value > globals.size() - result.value) {
        fail(cmd, QStringLiteral("GET_BRICKNAME of %1 bytes to global byte %2 of %3")
                      .arg(length.value)
                      .arg(result.value)
                      .arg(globals.size()));
        return false;
    }
    // As the firmware: at most length - 1 bytes of the name, then a zero.
    const QByteArray name = brickName.left(length.value - 1);
    std::copy(name.cbegin(), name.cend(), globals.begin() + result.value);
    globals[result.value + name.size()] = '\0';
    log({{"event", "name"}, {"name", QString::fromUtf8(name)}});
    return true;
}

int BrickExecutor::slotOf(int port)
{
    if (port >= 0 && port <= 3)
        return port;
    if (port >= FirstOutputPort && port < FirstOutputPort + 4)
        return 4 + port - FirstOutputPort;
    return -1;
}

int BrickExecutor::deviceType(int port) const
{
    const int slot = slotOf(port);
    if (slot < 0)
        return Ev3Devices::None;
    const Device &d = devices[slot];
    if (d.type < 0)
        return slot < 4 && valuesGiven[slot] ? Ev3Devices::Unknown : Ev3Devices::None;
    if (d.type != Ev3Devices::None && d.plugged.isValid() && !d.plugged.hasExpired(detectionMs))
        return Ev3Devices::Unknown;
    return d.type;
}

void BrickExecutor::setDeviceType(int port, int type)
{
    const int slot = slotOf(port);
    if (slot < 0)
        return;
    devices[slot].type = qBound(0, type, 127);
    devices[slot].plugged.invalidate();
}

void BrickExecutor::plugDevice(int port, int type)
{
    const int slot = slotOf(port);
    if (slot < 0)
        return;
    setDeviceType(port, type);
    // A new device comes up in its first mode.
    devices[slot].mode = 0;
    devices[slot].plugged.start();
}

bool BrickExecutor::typeMode(const BrickCommand &cmd, const BrickCommand::Operation &op,
                             QByteArray &globals)
{
    const auto &p = op.parameters;
    const bool constants = p.at(0).kind == BrickCommand::Parameter::Constant &&
                           p.at(1).kind == BrickCommand::Parameter::Constant;
    for (int i = 2; i < 4; ++i) {
        if (!constants || p.at(i).kind != BrickCommand::Parameter::GlobalVariable ||
            p.at(i).value < 0 || p.at(i).value >= globals.size()) {
            fail(cmd, QStringLiteral("GET_TYPEMODE needs constants and two global bytes"));
            return false;
        }
    }
    // One brick, no daisy chain: every port of another layer is empty.
    const int port = p.at(1).value;
    const bool here = p.at(0).value == 0 && slotOf(port) >= 0;
    const int type = here ? deviceType(port) : Ev3Devices::None;
    const int mode = here && type != Ev3Devices::None ? devices[slotOf(port)].mode : 0;
    globals[p.at(2).value] = char(type);
    globals[p.at(3).value] = char(mode);
    log({{"event", "types"},
         {"layer", p.at(0).value},
         {"port", port},
         {"type", type},
         {"mode", mode}});
    return true;
}

bool BrickExecutor::deviceList(const BrickCommand &cmd, const BrickCommand::Operation &op,
                               QByteArray &globals)
{
    const auto &p = op.parameters;
    const int length = p.at(0).value;
    if (p.at(0).kind != BrickCommand::Parameter::Constant ||
        p.at(1).kind != BrickCommand::Parameter::GlobalVariable ||
        p.at(2).kind != BrickCommand::Parameter::GlobalVariable || length < 0 ||
        p.at(1).value < 0 || p.at(1).value > globals.size() - qMin(length, ListedDevices) ||
        p.at(2).value < 0 || p.at(2).value >= globals.size()) {
        fail(cmd, QStringLiteral("opINPUT_DEVICE_LIST of %1 into global bytes %2 and %3 of %4")
                      .arg(length)
                      .arg(p.at(1).value)
                      .arg(p.at(2).value)
                      .arg(globals.size()));
        return false;
    }
    QVector<int> types;
    for (int i = 0; i < ListedDevices; ++i) {
        // Entry i is layer i / 4 of the inputs, then from 16 of the outputs; ours is layer 0.
        const int port = i < 4 ? i : (i >= FirstOutputPort && i < FirstOutputPort + 4) ? i : -1;
        types << (port < 0 ? Ev3Devices::None : deviceType(port));
    }
    for (int i = 0; i < qMin(length, ListedDevices); ++i)
        globals[p.at(1).value + i] = char(types.at(i));
    // Changed since the list was last read; the first read after the start finds it changed.
    const bool changed = types != lastListed;
    lastListed = types;
    globals[p.at(2).value] = char(changed ? 1 : 0);
    QVariantList listed;
    for (int i = 0; i < qMin(length, ListedDevices); ++i)
        listed << types.at(i);
    log({{"event", "devices"}, {"types", listed}, {"changed", changed}});
    return true;
}

QVector<float> BrickExecutor::nextPortValues(int port, int mode, int n)
{
    auto own = modeScripts[port].find(mode);
    PortScript &script = own != modeScripts[port].end() ? *own : ports[port];
    const int size = script.values.size();
    int start = script.next;
    if (start + n > size)
        start = loopValues ? 0 : qMax(0, size - n);
    QVector<float> out;
    for (int i = 0; i < n; ++i)
        out.append(script.values.at(qMin(start + i, size - 1)));
    script.next = start + n;
    if (loopValues && script.next >= size)
        script.next = 0;
    return out;
}

void BrickExecutor::Tacho::advance()
{
    if (running && since.isValid())
        degrees += polarity * power * DegreesPerSecondPerPercent * since.nsecsElapsed() / 1e9;
    since.start();
}

void BrickExecutor::setPortFailing(int port, bool fails)
{
    if (port >= 0 && port <= 3)
        failing[port] = fails;
}

void BrickExecutor::setPortValues(int port, const QVector<float> &values)
{
    if (port < 0 || port > 3 || values.isEmpty())
        return;
    ports[port] = PortScript{values, 0};
    valuesGiven[port] = true;
}

void BrickExecutor::setModeValues(int port, int mode, const QVector<float> &values)
{
    if (port < 0 || port > 3 || values.isEmpty())
        return;
    modeScripts[port][mode] = PortScript{values, 0};
    valuesGiven[port] = true;
}

void BrickExecutor::setBatteryValues(const QVector<float> &volts, const QVector<int> &percent)
{
    if (volts.isEmpty() || percent.isEmpty())
        return;
    batteryVolts = volts;
    batteryPercent = percent;
    batteryNext = 0;
}
