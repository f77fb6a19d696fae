#include "objectinfo.h"
#include "valueconversion.h"

#include <QJsonValue>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace ValueConversion;

class tst_ValueConversion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void alongWires_data();
    void alongWires();
    void malformedBytesAreNotForwarded_data();
    void malformedBytesAreNotForwarded();
    void fromJson_data();
    void fromJson();
    void fromFile();
};

static QByteArray enc(int type, const QVariant &v)
{
    return qz::encodeVariant(type, v);
}

void tst_ValueConversion::alongWires_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("float to float passes as it is")
        << int(Float) << enc(Float, 1.25f) << int(Float) << true << enc(Float, 1.25f);
    QTest::newRow("float to int rounds")
        << int(Float) << enc(Float, 2.5f) << int(Int) << true << enc(Int, 3);
    QTest::newRow("negative float to int rounds away from zero")
        << int(Float) << enc(Float, -2.5f) << int(Int) << true << enc(Int, -3);
    QTest::newRow("huge float to int saturates")
        << int(Float) << enc(Float, 1e20f) << int(Int) << true
        << enc(Int, std::numeric_limits<int>::max());
    QTest::newRow("NaN to int is 0")
        << int(Float) << enc(Float, nan) << int(Int) << true << enc(Int, 0);
    QTest::newRow("NaN to bool is false")
        << int(Float) << enc(Float, nan) << int(Bool) << true << enc(Bool, false);
    QTest::newRow("small float to bool is true")
        << int(Float) << enc(Float, 0.001f) << int(Bool) << true << enc(Bool, true);
    QTest::newRow("int to float") << int(Int) << enc(Int, -7) << int(Float) << true
                                  << enc(Float, -7.0f);
    QTest::newRow("zero int to bool")
        << int(Int) << enc(Int, 0) << int(Bool) << true << enc(Bool, false);
    QTest::newRow("true to int") << int(Bool) << enc(Bool, true) << int(Int) << true << enc(Int, 1);
    QTest::newRow("true to float")
        << int(Bool) << enc(Bool, true) << int(Float) << true << enc(Float, 1.0f);
    QTest::newRow("string to string")
        << int(String) << enc(String, QStringLiteral("héllo")) << int(String) << true
        << enc(String, QStringLiteral("héllo"));
    QTest::newRow("bytes to bytes") << int(Bytes) << enc(Bytes, QByteArray("\x00\xff", 2))
                                    << int(Bytes) << true << enc(Bytes, QByteArray("\x00\xff", 2));
    QTest::newRow("float to string is refused")
        << int(Float) << enc(Float, 1.0f) << int(String) << false << QByteArray();
    QTest::newRow("string to bytes is refused")
        << int(String) << enc(String, QStringLiteral("x")) << int(Bytes) << false << QByteArray();
    QTest::newRow("bytes to int is refused")
        << int(Bytes) << enc(Bytes, QByteArray("1")) << int(Int) << false << QByteArray();
    QTest::newRow("unknown type is refused")
        << 99 << QByteArray(4, 0) << 99 << false << QByteArray();
}

void tst_ValueConversion::alongWires()
{
    QFETCH(int, from);
    QFETCH(QByteArray, bytes);
    QFETCH(int, to);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    QCOMPARE(convertible(from, to), ok);
    QByteArray out("untouched");
    QCOMPARE(convert(from, bytes, to, out), ok);
    QCOMPARE(out, ok ? expected : QByteArray("untouched"));
}

void tst_ValueConversion::malformedBytesAreNotForwarded_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("short float") << int(Float) << QByteArray::fromHex("0000");
    QTest::newRow("long int") << int(Int) << QByteArray::fromHex("0100000000");
    QTest::newRow("bool of 2") << int(Bool) << QByteArray::fromHex("02");
    QTest::newRow("string length past the end")
        << int(String) << QByteArray::fromHex("05000000 6869");
    QTest::newRow("bytes without a length") << int(Bytes) << QByteArray::fromHex("0100");
}

void tst_ValueConversion::malformedBytesAreNotForwarded()
{
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);
    QByteArray out;
    QVERIFY(!convert(type, bytes, type, out));
    QVERIFY(!convert(type, bytes, Float, out));
}

void tst_ValueConversion::fromJson_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("why");

    QTest::newRow("number to float")
        << QJsonValue(0.1) << int(Float) << enc(Float, 0.1f) << QString();
    QTest::newRow("number to int rounds")
        << QJsonValue(2.6) << int(Int) << enc(Int, 3) << QString();
    QTest::newRow("true to int") << QJsonValue(true) << int(Int) << enc(Int, 1) << QString();
    QTest::newRow("number to bool") << QJsonValue(-3) << int(Bool) << enc(Bool, true) << QString();
    QTest::newRow("string to string")
        << QJsonValue("ab") << int(String) << enc(String, QStringLiteral("ab")) << QString();
    QTest::newRow("string to bytes as UTF-8") << QJsonValue(QStringLiteral("é")) << int(Bytes)
                                              << enc(Bytes, QByteArray("\xc3\xa9")) << QString();
    QTest::newRow("string to float") << QJsonValue("1") << int(Float) << QByteArray()
                                     << QStringLiteral("a float needs true, false or a number");
    QTest::newRow("number to string") << QJsonValue(1) << int(String) << QByteArray()
                                      << QStringLiteral("a string needs a JSON string");
    QTest::newRow("int out of range") << QJsonValue(3e9) << int(Int) << QByteArray()
                                      << QStringLiteral("3e+09 is out of the int range");
}

void tst_ValueConversion::fromJson()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, type);
    QFETCH(QByteArray, expected);
    QFETCH(QString, why);
    QByteArray out;
    QString reason;
    QCOMPARE(ValueConversion::fromJson(value, type, out, &reason), why.isEmpty());
    QCOMPARE(reason, why);
    if (why.isEmpty())
        QCOMPARE(out, expected);
}

void tst_ValueConversion::fromFile()
{
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    QByteArray out;
    QVERIFY(ValueConversion::fromFile(png, Bytes, out));
    QCOMPARE(out, enc(Bytes, png));
    QVERIFY(ValueConversion::fromFile("caption", String, out));
    QCOMPARE(out, enc(String, QStringLiteral("caption")));
    QVERIFY(!ValueConversion::fromFile(png, Float, out));
}

QTEST_GUILESS_MAIN(tst_ValueConversion)
#include "tst_valueconversion.moc"
