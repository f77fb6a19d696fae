#pragma once

#include <QByteArray>
#include <QVector>

// Cuts the brick's byte stream on the command socket into whole replies by their length
// field. A reply split over several reads is kept until it is complete; several replies in
// one read all come out, in order. A length that no reply to our frames can have means the
// stream is out of step: the buffer is dropped and framing starts again with the next bytes.
// The longest reply is that of the longest request the link has sent (allowLength()), so that
// a stream out of step is found as soon as it can be.
class Ev3ReplyStream
{
public:
    struct Reply
    {
        quint16 counter = 0;
        quint8 type = 0;
        QByteArray globals; // the global bytes after the type

        // A value comes only from a normal reply that holds at least one float.
        bool hasValue() const { return type == ReplyOk && globals.size() >= 4; }
        float value() const; // the first four global bytes, little-endian; 0 without them
    };

    struct Result
    {
        QVector<Reply> replies;
        int droppedBytes = 0; // bytes thrown away while resynchronising
    };

    static constexpr quint8 ReplyOk = 0x02;
    static constexpr quint8 ReplyError = 0x04;
    // Length field bounds: counter and type alone (the short error reply) up to the 32 global
    // bytes that our largest frame, the brick-name read, reserves; a command that combines
    // several reads may reserve up to the brick's limit of global bytes (LongestLength).
    static constexpr int MinLength = 3;
    static constexpr int MaxLength = 3 + 32;
    static constexpr int LongestLength = 3 + 1019;

    Result feed(const QByteArray &bytes);
    void clear() { buffer.clear(); }
    int pendingBytes() const { return buffer.size(); }
    // A request whose reply has this length field was sent: from now on it frames as a reply.
    // Up to LongestLength; kept over clear().
    void allowLength(int length) { longest = qBound(longest, length, LongestLength); }
    // Back to MaxLength, for a new connection.
    void resetLength() { longest = MaxLength; }
    int maxLength() const { return longest; }

private:
    QByteArray buffer;
    int longest = MaxLength;
};
