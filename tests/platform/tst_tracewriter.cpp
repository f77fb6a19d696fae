#include "objectinfo.h"
#include "tracewriter.h"
#include "valueconversion.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

class tst_TraceWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineKeepsFieldOrder();
    void values_data();
    void values();
    void writesWholeLines();
};

void tst_TraceWriter::lineKeepsFieldOrder()
{
    const QByteArray line =
        TraceWriter::line(12, QStringLiteral("output"),
                          {{QStringLiteral("time"), 5},
                           {QStringLiteral("from"), QStringLiteral("a.\"q\"")},
                           {QStringLiteral("to"), QJsonArray{QStringLiteral("b.in")}},
                           {QStringLiteral("instance"), QJsonValue(QJsonValue::Null)}});
    const QByteArray expected = R"({"t":12,"event":"output","time":5,"from":"a.\"q\"",)"
                                R"("to":["b.in"],"instance":null})";
    QCOMPARE(line, expected);
    QVERIFY(QJsonDocument::fromJson(line).isObject());
}

void tst_TraceWriter::values_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("json");

    using namespace ValueConversion;
    QTest::newRow("bool") << int(Bool) << qz::encodeVariant(Bool, true) << QByteArray("true");
    QTest::newRow("int") << int(Int) << qz::encodeVariant(Int, -42) << QByteArray("-42");
    QTest::newRow("float in its shortest form")
        << int(Float) << qz::encodeVariant(Float, 0.1f) << QByteArray("0.1");
    QTest::newRow("large float keeps its half")
        << int(Float) << qz::encodeVariant(Float, 16777217.0f / 3.0f) << QByteArray("5592405.5");
    QTest::newRow("NaN as null") << int(Float)
                                 << qz::encodeVariant(Float,
                                                      std::numeric_limits<float>::quiet_NaN())
                                 << QByteArray("null");
    QTest::newRow("string") << int(String) << qz::encodeVariant(String, QStringLiteral("a\nb"))
                            << QByteArray(R"("a\nb")");
    QTest::newRow("bytes as length and hash")
        << int(Bytes) << qz::encodeVariant(Bytes, QByteArray("abc"))
        << QByteArray(R"({"length":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a)"
                      R"(9cb410ff61f20015ad"})");
    QTest::newRow("empty bytes")
        << int(Bytes) << qz::encodeVariant(Bytes, QByteArray())
        << QByteArray(R"({"length":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934c)"
                      R"(a495991b7852b855"})");
    QTest::newRow("malformed bytes as null")
        << int(Int) << QByteArray("\x01", 1) << QByteArray("null");
}

void tst_TraceWriter::values()
{
    QFETCH(int, type);
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, json);
    const QByteArray line = TraceWriter::line(
        0, QStringLiteral("x"), {{QStringLiteral("value"), TraceWriter::valueJson(type, encoded)}});
    const QByteArray start = R"({"t":0,"event":"x","value":)";
    QCOMPARE(line, start + json + '}');
}

void tst_TraceWriter::writesWholeLines()
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TraceWriter trace(&out);
    trace.write(QStringLiteral("stopped"));
    trace.write(QStringLiteral("log"), {{QStringLiteral("line"), QStringLiteral("x")}});
    const QList<QByteArray> lines = out.data().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[2].isEmpty());
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object().value("event").toString(),
             QStringLiteral("stopped"));
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("line").toString(),
             QStringLiteral("x"));
}

QTEST_GUILESS_MAIN(tst_TraceWriter)
#include "tst_tracewriter.moc"
