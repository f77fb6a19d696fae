#pragma once

#include "brenixtools_export.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One packet of the platform protocol: a type byte and a payload. On the wire a packet is
// framed as a 32-bit little-endian length (of type and payload), the type, then the payload.
class BRENIXTOOLS_EXPORT QelPacket
{
public:
    static constexpr quint32 MaxSize = 16 * 1024 * 1024;

    enum Type : quint8 {
        Invalid = 0x00,
        Hello = 0x01,
        Welcome = 0x02,
        DeclareKind = 0x03,
        DeclareDone = 0x04,
        CreateInstance = 0x10,
        InstanceCreated = 0x11,
        DestroyInstance = 0x12,
        InstanceDestroyed = 0x13,
        ObjectDeclared = 0x14,
        ObjectRemoved = 0x15,
        CreateFailed = 0x16,
        SetValue = 0x20,
        OutputValue = 0x21,
        Log = 0x30,
        Error = 0x31,
    };

    QelPacket() = default;
    QelPacket(quint8 type, QByteArray payload) : type(type), payload(std::move(payload)) {}

    QByteArray frame() const;

    quint8 type = Invalid;
    QByteArray payload;

    // Little-endian payload writer.
    class BRENIXTOOLS_EXPORT Writer
    {
    public:
        Writer &u8(quint8 v);
        Writer &u16(quint16 v);
        Writer &u32(quint32 v);
        Writer &i32(qint32 v);
        Writer &bytes(const QByteArray &v); // 32-bit length, then the bytes
        Writer &str(const QString &v);      // as bytes, UTF-8
        QByteArray data;
    };

    // Bounds-checked reader: once a read runs past the end, ok() is false and every further
    // read yields zero or empty.
    class BRENIXTOOLS_EXPORT Reader
    {
    public:
        explicit Reader(const QByteArray &data) : data(data) {}
        quint8 u8();
        quint16 u16();
        quint32 u32();
        qint32 i32();
        QByteArray bytes();
        QString str();
        bool ok() const { return good; }
        bool atEnd() const { return good && pos == data.size(); }

    private:
        bool take(int n);
        const QByteArray &data;
        int pos = 0;
        bool good = true;
    };

    // Splits a byte stream into packets. After an error (a length of zero or above MaxSize)
    // it stays failed until reset.
    class BRENIXTOOLS_EXPORT Decoder
    {
    public:
        void feed(const QByteArray &bytes);
        std::optional<QelPacket> next();
        bool failed() const { return !error.isEmpty(); }
        QString errorText() const { return error; }
        int buffered() const { return buffer.size() - pos; }
        void reset();

    private:
        QByteArray buffer;
        int pos = 0;
        QString error;
    };
};
