#include "ev3readbatch.h"

#include <QtEndian>

#include <algorithm>

namespace {

constexpr int HeaderBytes = 7;
constexpr quint8 DirectReply = 0x00;
constexpr quint8 OpUiRead = 0x81;
constexpr quint8 OpInputDevice = 0x99;
constexpr quint8 OpComGet = 0xD3;
constexpr int GetVbatt = 0x01;
constexpr int GetLbatt = 0x12;
constexpr int GetTypeMode = 0x05;
constexpr int ReadySi = 0x1D;
constexpr int GetBrickName = 0x0D;
// READY_SI gives at most this many values; the brick's devices have fewer.
constexpr int MaxSiValues = 8;

// Reads a constant at pos (the short form, or one, two or four bytes after 0x81, 0x82, 0x83)
// and moves pos past it.
bool readConstant(const QByteArray &bytes, int &pos, qint32 *value)
{
    if (pos >= bytes.size())
        return false;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint8 lead = data[pos];
    if ((lead & 0xC0) == 0) {
        // Six bits of two's complement.
        *value = (lead & 0x20) ? qint32(lead & 0x3F) - 64 : qint32(lead & 0x1F);
        pos += 1;
        return true;
    }
    const int width = lead == 0x81 ? 1 : lead == 0x82 ? 2 : lead == 0x83 ? 4 : 0;
    if (width == 0 || pos + 1 + width > bytes.size())
        return false;
    if (width == 1)
        *value = qint8(data[pos + 1]);
    else if (width == 2)
        *value = qFromLittleEndian<qint16>(data + pos + 1);
    else
        *value = qFromLittleEndian<qint32>(data + pos + 1);
    pos += 1 + width;
    return true;
}

// Reads a global variable at pos (GV0, or one, two or four bytes of index after 0xE1, 0xE2,
// 0xE3) and moves pos past it.
bool readGlobal(const QByteArray &bytes, int &pos, qint64 *index)
{
    if (pos >= bytes.size())
        return false;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint8 lead = data[pos];
    if ((lead & 0xE0) == 0x60) {
        *index = lead & 0x1F;
        pos += 1;
        return true;
    }
    const int width = lead == 0xE1 ? 1 : lead == 0xE2 ? 2 : lead == 0xE3 ? 4 : 0;
    if (width == 0 || pos + 1 + width > bytes.size())
        return false;
    if (width == 1)
        *index = data[pos + 1];
    else if (width == 2)
        *index = qFromLittleEndian<quint16>(data + pos + 1);
    else
        *index = qFromLittleEndian<quint32>(data + pos + 1);
    pos += 1 + width;
    return true;
}

// The shortest form of a global variable: GV0 below 32; one index byte below 128, read the
// same whether the brick takes it as signed or not; two bytes above.
int globalSize(int index)
{
    return index < 32 ? 1 : index < 128 ? 2 : 3;
}

void appendGlobal(QByteArray &frame, int index)
{
    if (index < 32) {
        frame += char(0x60 | index);
    } else if (index < 128) {
        frame += char(0xE1);
        frame += char(index);
    } else {
        frame += char(0xE2);
        frame += char(index & 0xFF);
        frame += char(index >> 8);
    }
}

} // namespace

int Ev3ReadBatch::globalBytesOf(const QByteArray &frame)
{
    if (frame.size() < HeaderBytes)
        return 0;
    return qFromLittleEndian<quint16>(frame.constData() + 5) & 0x3FF;
}

bool Ev3ReadBatch::parse(const QByteArray &frame, Read *out)
{
    if (frame.size() < HeaderBytes || frame.size() > MaxFrameBytes)
        return false;
    const auto *data = reinterpret_cast<const uchar *>(frame.constData());
    const quint16 variables = qFromLittleEndian<quint16>(data + 5);
    if (qFromLittleEndian<quint16>(data) != frame.size() - 2 || data[4] != DirectReply ||
        (variables >> 10) != 0)
        return false;
    Read read;
    read.frame = frame;
    read.counter = qFromLittleEndian<quint16>(data + 2);
    read.globalBytes = variables & 0x3FF;
    if (read.globalBytes > MaxGlobalBytes)
        return false;
    QByteArray written(read.globalBytes, '\0'); // which global bytes a result has taken
    int pos = HeaderBytes;
    while (pos < frame.size()) {
        const int start = pos;
        const quint8 opcode = data[pos++];
        qint32 subcommand = 0;
        if (!readConstant(frame, pos, &subcommand))
            return false;
        int inputs = 0;
        int results = 1;
        int width = 0;
        if (opcode == OpInputDevice && subcommand == ReadySi) {
            inputs = 5; // layer, port, type, mode, number of values
            width = 4;
        } else if (opcode == OpInputDevice && subcommand == GetTypeMode) {
            inputs = 2; // layer, port
            results = 2;
            width = 1;
        } else if (opcode == OpUiRead && (subcommand == GetVbatt || subcommand == GetLbatt)) {
            width = subcommand == GetVbatt ? 4 : 1;
        } else if (opcode == OpComGet && subcommand == GetBrickName) {
            inputs = 1; // the longest name
        } else {
            return false;
        }
        qint32 last = 0;
        for (int i = 0; i < inputs; ++i) {
            if (!readConstant(frame, pos, &last))
                return false;
        }
        if (opcode == OpInputDevice && subcommand == ReadySi) {
            if (last < 1 || last > MaxSiValues)
                return false;
            results = last;
        } else if (opcode == OpComGet) {
            if (last < 1 || last > read.globalBytes)
                return false;
            width = last;
        }
        Operation op;
        op.head = frame.mid(start, pos - start);
        for (int i = 0; i < results; ++i) {
            qint64 index = 0;
            if (!readGlobal(frame, pos, &index) || index + width > read.globalBytes)
                return false;
            const auto first = written.begin() + index;
            if (std::any_of(first, first + width, [](char c) { return c != '\0'; }))
                return false;
            std::fill(first, first + width, '\1');
            op.results.append({int(index), width});
        }
        read.operations.append(op);
    }
    if (read.operations.isEmpty())
        return false;
    *out = read;
    return true;
}

QByteArray Ev3ReadBatch::keyOf(const Operation &op)
{
    QByteArray key = op.head;
    const int low = lowest(op);
    for (const Result &r : op.results) {
        char layout[4];
        qToLittleEndian<quint16>(quint16(r.offset - low), layout);
        qToLittleEndian<quint16>(quint16(r.width), layout + 2);
        key.append(layout, sizeof layout);
    }
    return key;
}

int Ev3ReadBatch::lowest(const Operation &op)
{
    int low = MaxGlobalBytes;
    for (const Result &r : op.results)
        low = qMin(low, r.offset);
    return low;
}

bool Ev3ReadBatch::add(const Read &read)
{
    QVector<Placed> fresh;
    Places where;
    int cursor = used;
    int body = bodyBytes;
    for (int i = 0; i < read.operations.size(); ++i) {
        const Operation &op = read.operations.at(i);
        const QByteArray key = keyOf(op);
        const auto sameKey = [&key](const Placed &p) { return p.key == key; };
        const auto known = std::find_if(placed.cbegin(), placed.cend(), sameKey);
        if (known != placed.cend()) {
            where.append(int(known - placed.cbegin()));
            continue;
        }
        const auto planned = std::find_if(fresh.cbegin(), fresh.cend(), sameKey);
        if (planned != fresh.cend()) {
            where.append(placed.size() + int(planned - fresh.cbegin()));
            continue;
        }
        const int low = lowest(op);
        int high = low;
        for (const Result &r : op.results)
            high = qMax(high, r.offset + r.width);
        // The same offset modulo four as in the read's own frame keeps every float aligned.
        const int base = cursor + ((low - cursor) % 4 + 4) % 4;
        cursor = base + high - low;
        body += op.head.size();
        for (const Result &r : op.results)
            body += globalSize(base + r.offset - low);
        fresh.append({key, int(reads.size()), i, base});
        where.append(placed.size() + fresh.size() - 1);
    }
    if (cursor > MaxGlobalBytes || HeaderBytes + body > MaxFrameBytes)
        return false;
    reads.append(read);
    places.append(where);
    placed += fresh;
    used = cursor;
    bodyBytes = body;
    return true;
}

QByteArray Ev3ReadBatch::frame() const
{
    if (reads.size() == 1)
        return reads.first().frame;
    if (reads.isEmpty())
        return QByteArray();
    QByteArray out(HeaderBytes, '\0');
    auto *data = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint16>(quint16(HeaderBytes - 2 + bodyBytes), data);
    qToLittleEndian<quint16>(counter(), data + 2);
    data[4] = DirectReply;
    qToLittleEndian<quint16>(quint16(used), data + 5);
    for (const Placed &p : placed) {
        const Operation &op = reads.at(p.member).operations.at(p.index);
        out += op.head;
        const int low = lowest(op);
        for (const Result &r : op.results)
            appendGlobal(out, p.base + r.offset - low);
    }
    Q_ASSERT(out.size() == HeaderBytes + bodyBytes);
    return out;
}

bool Ev3ReadBatch::split(quint8 type, const QByteArray &globals, QVector<Reply> *out) const
{
    out->clear();
    if (reads.size() == 1) {
        out->append({counter(), type, globals});
        return true;
    }
    if (reads.isEmpty() || type != ReplyOk || globals.size() != used)
        return false;
    for (int m = 0; m < reads.size(); ++m) {
        const Read &read = reads.at(m);
        Reply reply{read.counter, ReplyOk, QByteArray(read.globalBytes, '\0')};
        for (int i = 0; i < read.operations.size(); ++i) {
            // A shared place holds the same layout as this read's own operation.
            const Operation &op = read.operations.at(i);
            const int from = placed.at(places.at(m).at(i)).base - lowest(op);
            for (const Result &r : op.results)
                std::copy_n(globals.constBegin() + from + r.offset, r.width,
                            reply.globals.begin() + r.offset);
        }
        out->append(reply);
    }
    return true;
}
