#include "modulelisting.h"
#include "probemodule.h"

#include <QtTest>

class tst_ModuleListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsKindsAndObjects();
    void metadata_data();
    void metadata();
};

void tst_ModuleListing::listsKindsAndObjects()
{
    ProbeModule module(QStringLiteral("ProbePlugin"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("8080"));
    const QStringList lines =
        ModuleListing::format(module.name(), QStringLiteral("plug-in /x/libqzprobeplugin.so"),
                              PlatformProtocol::KindDesc::allOf(module))
            .split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("module ProbePlugin (plug-in /x/libqzprobeplugin.so)"));
    QCOMPARE(lines.value(1), QStringLiteral("  kind Probe  id 0x7e570001"));
    QCOMPARE(lines.value(2), QStringLiteral("    id  object    kind     type   metadata"));
    QCOMPARE(lines.value(3), QStringLiteral("    0   gain      setting  float  min=0 max=10 "
                                            "default=1 description=\"Factor for out\" "
                                            "outputBlock=0ms,once"));
    QCOMPARE(lines.value(4), QStringLiteral("    1   in        input    float  "
                                            "outputBlock=0ms,once"));
    QCOMPARE(lines.value(5), QStringLiteral("    2   out       output   float  unit=\"V\" "
                                            "outputBlock=0ms,once"));
    QCOMPARE(lines.size(), 3 + 11 + 1);
}

void tst_ModuleListing::metadata_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("int minimum") << 2 << 1 << QByteArray::fromHex("feffffff")
                                 << QStringLiteral("min=-2");
    QTest::newRow("bool default") << 1 << 3 << QByteArray::fromHex("01")
                                  << QStringLiteral("default=true");
    QTest::newRow("string maximum")
        << 10 << 2 << QByteArray::fromHex("020000004869") << QStringLiteral("max=\"Hi\"");
    QTest::newRow("undecodable value shows its bytes")
        << 38 << 1 << QByteArray::fromHex("0102") << QStringLiteral("min=<2 bytes: 01 02>");
    QTest::newRow("cyclic output block")
        << 38 << 9 << QByteArray::fromHex("64000000 00000000 01000000")
        << QStringLiteral("outputBlock=100ms,cyclic");
    QTest::newRow("quotes in a description")
        << 38 << 6 << QByteArray("say \"hi\"") << QStringLiteral("description=\"say \\\"hi\\\"\"");
    QTest::newRow("string list") << 10 << 10 << QByteArray("a,b")
                                 << QStringLiteral("stringList=\"a,b\"");
}

void tst_ModuleListing::metadata()
{
    QFETCH(int, type);
    QFETCH(int, id);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    PlatformProtocol::ObjectDesc object;
    object.kind = 0x03;
    object.readType = quint8(type);
    object.meta.append({quint8(id), bytes});
    QCOMPARE(ModuleListing::metadataText(object), expected);
}

QTEST_GUILESS_MAIN(tst_ModuleListing)
#include "tst_modulelisting.moc"
