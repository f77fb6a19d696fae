#pragma once

#include <QByteArray>

// Cuts the bytes of a connection into direct-command frames by their little-endian length
// field (the bytes that follow it, at least 5 in a command).
class BrickFrameReader
{
public:
    enum Result {
        NeedMore, // no whole frame buffered yet
        Frame,    // *out holds the next frame, length field included
        BadLength // the length field cannot start a command; *out holds every buffered byte,
                  // which are dropped
    };

    void append(const QByteArray &bytes) { buffer += bytes; }
    Result next(QByteArray *out);

    // The bytes buffered so far, for the unlock that comes before any frame.
    const QByteArray &buffered() const { return buffer; }
    QByteArray takeAll();
    void keepLast(int count);
    void clear() { buffer.clear(); }

private:
    QByteArray buffer;
};
