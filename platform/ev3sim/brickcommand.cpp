#include "brickcommand.h"

#include <QtEndian>

namespace {

// Fixed parameter counts of the opcodes (and subcommands) that the brick understands here.
int parameterCount(quint8 opcode, int subcommand)
{
    switch (opcode) {
    case BrickCommand::OpNop:
        return 0;
    case BrickCommand::OpOutputStop:
    case BrickCommand::OpOutputPower:
    case BrickCommand::OpOutputSpeed:
    case BrickCommand::OpOutputPolarity:
        return 3;
    case BrickCommand::OpOutputStart:
    case BrickCommand::OpOutputClrCount:
        return 2;
    case BrickCommand::OpInputDevice:
        // layer, port, then the variables that take the type and the mode
        return subcommand == BrickCommand::GetTypeMode ? 4 : -1;
    case BrickCommand::OpInputDeviceList:
        // the number of entries, the array's variable, the changed flag's variable
        return 3;
    case BrickCommand::OpUiRead:
        // The two readings of the battery, each into one result variable.
        if (subcommand == BrickCommand::GetVbatt || subcommand == BrickCommand::GetLbatt)
            return 1;
        return -1;
    case BrickCommand::OpComGet:
        // GET_BRICKNAME: the longest name to give, and the variable it goes into.
        return subcommand == BrickCommand::GetBrickName ? 2 : -1;
    case BrickCommand::OpSound:
        if (subcommand == BrickCommand::SoundTone)
            return 3;
        if (subcommand == BrickCommand::SoundBreak)
            return 0;
        return -1;
    default:
        return -1;
    }
}

bool hasSubcommand(quint8 opcode)
{
    return opcode == BrickCommand::OpInputDevice || opcode == BrickCommand::OpSound ||
           opcode == BrickCommand::OpUiRead || opcode == BrickCommand::OpComGet;
}

} // namespace

bool BrickCommand::decodeParameter(const QByteArray &bytes, int &pos, Parameter &out)
{
    if (pos < 0 || pos >= bytes.size())
        return false;
    const auto lead = quint8(bytes.at(pos));
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());

    if ((lead & 0x80) == 0) {
        // Short form: six bits of two's complement constant, or a five-bit variable index.
        if (lead & 0x40) {
            out.kind = (lead & 0x20) ? Parameter::GlobalVariable : Parameter::LocalVariable;
            out.value = lead & 0x1F;
        } else {
            out.kind = Parameter::Constant;
            out.value = (lead & 0x20) ? qint32(lead & 0x3F) - 64 : qint32(lead & 0x1F);
        }
        out.text.clear();
        pos += 1;
        return true;
    }

    if (lead == 0x84) {
        const int end = bytes.indexOf('\0', pos + 1);
        if (end < 0)
            return false;
        out.kind = Parameter::String;
        out.value = 0;
        out.text = bytes.mid(pos + 1, end - pos - 1);
        pos = end + 1;
        return true;
    }

    const int follow = lead & 0x07;
    const int width = follow == 1 ? 1 : follow == 2 ? 2 : follow == 3 ? 4 : 0;
    // Bits 3 to 5 carry label and handle flags that no command of ours uses.
    if (width == 0 || (lead & 0x18) != 0 || pos + 1 + width > bytes.size())
        return false;

    qint32 value = 0;
    if (width == 1)
        value = qint8(data[pos + 1]);
    else if (width == 2)
        value = qFromLittleEndian<qint16>(data + pos + 1);
    else
        value = qFromLittleEndian<qint32>(data + pos + 1);

    if (lead & 0x40) {
        out.kind = (lead & 0x20) ? Parameter::GlobalVariable : Parameter::LocalVariable;
    } else {
        if (lead & 0x20)
            return false;
        out.kind = Parameter::Constant;
    }
    out.value = value;
    out.text.clear();
    pos += 1 + width;
    return true;
}

BrickCommand BrickCommand::decode(const QByteArray &frame)
{
    BrickCommand cmd;
    if (frame.size() < 7) {
        cmd.error = QStringLiteral("frame shorter than its header");
        return cmd;
    }
    const auto *data = reinterpret_cast<const uchar *>(frame.constData());
    const int length = qFromLittleEndian<quint16>(data);
    if (length != frame.size() - 2) {
        cmd.error =
            QStringLiteral("length field %1 for %2 bytes").arg(length).arg(frame.size() - 2);
        return cmd;
    }
    cmd.counter = qFromLittleEndian<quint16>(data + 2);
    cmd.type = data[4];
    const quint16 vars = qFromLittleEndian<quint16>(data + 5);
    cmd.globalBytes = vars & 0x3FF;
    cmd.localBytes = vars >> 10;
    if (cmd.type != DirectReply && cmd.type != DirectNoReply) {
        cmd.error = QStringLiteral("command type 0x%1").arg(cmd.type, 2, 16, QLatin1Char('0'));
        return cmd;
    }

    int pos = 7;
    while (pos < frame.size()) {
        Operation op;
        op.opcode = data[pos++];
        if (hasSubcommand(op.opcode)) {
            Parameter sub;
            if (!decodeParameter(frame, pos, sub) || sub.kind != Parameter::Constant) {
                cmd.error = QStringLiteral("no subcommand after opcode 0x%1")
                                .arg(op.opcode, 2, 16, QLatin1Char('0'));
                return cmd;
            }
            op.subcommand = sub.value;
        }

        int count = parameterCount(op.opcode, op.subcommand);
        if (op.opcode == OpInputDevice && op.subcommand == ReadySi) {
            // layer, port, type, mode, value count, then one result variable per value
            for (int i = 0; i < 5; ++i) {
                Parameter p;
                if (!decodeParameter(frame, pos, p)) {
                    cmd.error = QStringLiteral("READY_SI cut short");
                    return cmd;
                }
                op.parameters.append(p);
            }
            count = op.parameters.at(4).value;
            if (count < 0 || count > 8) {
                cmd.error = QStringLiteral("READY_SI value count %1").arg(count);
                return cmd;
            }
        }
        if (count < 0) {
            cmd.error =
                QStringLiteral("unknown opcode 0x%1").arg(op.opcode, 2, 16, QLatin1Char('0'));
            if (op.subcommand >= 0)
                cmd.error += QStringLiteral(" subcommand %1").arg(op.subcommand);
            return cmd;
        }
        for (int i = 0; i < count; ++i) {
            Parameter p;
            if (!decodeParameter(frame, pos, p)) {
                cmd.error = QStringLiteral("parameter %1 of opcode 0x%2 undecodable")
                                .arg(i)
                                .arg(op.opcode, 2, 16, QLatin1Char('0'));
                return cmd;
            }
            op.parameters.append(p);
        }
        cmd.operations.append(op);
    }
    cmd.valid = true;
    return cmd;
}

QByteArray BrickCommand::replyFrame(quint16 counter, quint8 type, const QByteArray &globals)
{
    QByteArray reply(5, '\0');
    auto *data = reinterpret_cast<uchar *>(reply.data());
    qToLittleEndian<quint16>(quint16(3 + globals.size()), data);
    qToLittleEndian<quint16>(counter, data + 2);
    data[4] = type;
    return reply + globals;
}
