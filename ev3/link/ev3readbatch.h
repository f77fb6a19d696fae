#pragma once

#include "ev3replystream.h"

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

// Several read frames as one direct command, and the split of its reply into the reply each
// frame would have had alone. Free of sockets and timers.
//
// A read is a direct command with reply whose every operation is one whose results are known:
// opINPUT_DEVICE READY_SI (one float per value) and GET_TYPEMODE (two bytes), opUI_READ
// GET_VBATT (a float) and GET_LBATT (a byte), opCOM_GET GET_BRICKNAME (as many bytes as asked
// for). In the combined command each distinct operation appears once, in its own place in the
// global memory, with its results at the same alignment as in its own frame (the brick wants
// floats at offsets divisible by four); operations that are the same bytes with the same
// result layout (two instances reading one port in one mode) share that place.
class Ev3ReadBatch
{
public:
    // A reply is 5 bytes and the global bytes, and must fit the brick's 1024-byte buffer, as a
    // command must (LEGO's communication developer kit).
    static constexpr int MaxGlobalBytes = 1019;
    static constexpr int MaxFrameBytes = 1024;
    static constexpr quint8 ReplyOk = Ev3ReplyStream::ReplyOk;

    // A global variable that an operation writes, at its offset in its own frame's globals.
    struct Result
    {
        int offset = 0;
        int width = 0;
    };

    struct Operation
    {
        QByteArray head; // opcode, subcommand and the other parameters, as in the frame
        QVector<Result> results;
    };

    struct Read
    {
        QByteArray frame;
        quint16 counter = 0;
        int globalBytes = 0;
        QVector<Operation> operations;
    };

    using Reply = Ev3ReplyStream::Reply;

    // Whether frame is a read as above: length field right, reply wanted, no local variables,
    // every result a global variable inside the allocation, no two results overlapping.
    static bool parse(const QByteArray &frame, Read *out);
    // The global bytes a frame reserves (bits 0 to 9 of bytes 5 and 6); 0 for a short one.
    static int globalBytesOf(const QByteArray &frame);

    // Adds a read; false, with nothing changed, when the command would pass the brick's limits.
    bool add(const Read &read);
    int size() const { return reads.size(); }
    bool isEmpty() const { return reads.isEmpty(); }
    const QVector<Read> &members() const { return reads; }
    // The counter of the command: the first read's.
    quint16 counter() const { return reads.isEmpty() ? 0 : reads.first().counter; }
    // The global bytes of the command.
    int globalBytes() const { return reads.size() == 1 ? reads.first().globalBytes : used; }

    // A read alone: its own frame, byte for byte. Several: the combined command.
    QByteArray frame() const;
    // The reply that each read would have had alone, in the order they were added. A read alone
    // takes the reply as it is. Several need a normal reply with all their global bytes; false
    // for anything else (an error reply: each read is then to be tried alone).
    bool split(quint8 type, const QByteArray &globals, QVector<Reply> *out) const;

private:
    // An operation in the combined command.
    struct Placed
    {
        QByteArray key; // head and result layout
        int member;     // whose operation it is, in reads
        int index;      // which of its operations
        int base;       // where its lowest result goes in the command's globals
    };
    // Where one read's operation has its place: an index in placed.
    using Places = QVector<int>;

    static QByteArray keyOf(const Operation &op);
    static int lowest(const Operation &op);

    QVector<Read> reads;
    QVector<Places> places; // per read, per operation
    QVector<Placed> placed;
    int used = 0;      // global bytes of the combined command
    int bodyBytes = 0; // bytes of its operations
};
