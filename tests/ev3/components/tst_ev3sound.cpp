#include "ev3brickfixture.h"
#include "ev3motor.h"
#include "ev3sound.h"

#include <QtTest>

// One step: "frequency=440.6", "volume=100", "duration=1000".
using Steps = QStringList;

class tst_Ev3Sound : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void objects();
    void frames_data();
    void frames();
    void withoutLinkNothing();
    void nothingPlayedLater();
};

namespace {

} // namespace

void tst_Ev3Sound::objects()
{
    Ev3Sound sound(nullptr);
    QCOMPARE(sound.typeName, QString("Ev3Sound"));
    QCOMPARE(sound.typeId, Ev3Sound::TypeId);
    QVERIFY(*sound.notifyEveryValue);
    const QList<ObjectInfo *> &bound = sound.boundObjects();
    QCOMPARE(bound.size(), 3);
    const QStringList names{"frequency", "volume", "duration"};
    const QList<float> initial{0.0f, 50.0f, 30.0f};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(bound.at(i)->name, names.at(i));
        QCOMPARE(bound.at(i)->kind, i == 0 ? ObjectInfo::Input : ObjectInfo::Setting);
        QCOMPARE(bound.at(i)->valueType(), int(QMetaType::Float));
        const void *storage = i == 0 ? bound.at(i)->writePointer : bound.at(i)->readPointer;
        QCOMPARE(*static_cast<const float *>(storage), initial.at(i));
    }
    QByteArray minimum, maximum, byDefault;
    QVERIFY(bound.at(1)->readMeta(minimum, ObjectInfo::MetaMinimum));
    QVERIFY(bound.at(1)->readMeta(maximum, ObjectInfo::MetaMaximum));
    QVERIFY(bound.at(1)->readMeta(byDefault, ObjectInfo::MetaDefault));
    QCOMPARE(minimum, QByteArray::fromHex("00 00 00 00"));
    QCOMPARE(maximum, QByteArray::fromHex("00 00 C8 42"));   // 100.0f
    QCOMPARE(byDefault, QByteArray::fromHex("00 00 48 42")); // 50.0f
    QByteArray none;
    QVERIFY(!bound.at(2)->readMeta(none, ObjectInfo::MetaMinimum));
}

void tst_Ev3Sound::frames_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArrayList>("expected");
    auto hex = [](const char *row) { return QByteArray::fromHex(row).toHex(' '); };
    QTest::newRow("instance 2, 440.6 Hz")
        << Steps{"frequency=440.6"}
        << QByteArrayList{hex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00")};
    QTest::newRow("volume 100, then 1000 Hz")
        << Steps{"volume=100", "frequency=1000"}
        << QByteArrayList{hex("0F 00 02 00 80 00 00 94 01 81 64 82 E8 03 82 1E 00")};
    QTest::newRow("duration alone sends nothing, the next tone carries it")
        << Steps{"duration=1000", "frequency=440"}
        << QByteArrayList{hex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 E8 03")};
    QTest::newRow("the same frequency twice plays twice")
        << Steps{"frequency=440", "frequency=440"}
        << QByteArrayList{hex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00"),
                          hex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 1E 00")};
    QTest::newRow("nan gives 0") << Steps{"volume=nan", "duration=nan", "frequency=nan"}
                                 << QByteArrayList{
                                        hex("0F 00 02 00 80 00 00 94 01 81 00 82 00 00 82 00 00")};
    QTest::newRow("a huge duration saturates")
        << Steps{"duration=1e12", "frequency=440"}
        << QByteArrayList{hex("0F 00 02 00 80 00 00 94 01 81 32 82 B8 01 82 FF FF")};
    QTest::newRow("volume and duration alone send nothing")
        << Steps{"volume=10", "duration=5"} << QByteArrayList{};
}

void tst_Ev3Sound::frames()
{
    QFETCH(Steps, steps);
    QFETCH(QByteArrayList, expected);
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    QVERIFY(f.createConnected(Ev3Motor::TypeId) == 1); // a motor, so that the sound is instance 2
    const quint16 id = f.module->createComponent(Ev3Sound::TypeId);
    QCOMPARE(id, quint16(2));
    f.sim()->clearRecords();
    for (const QString &step : steps) {
        const QString text = step.section(QLatin1Char('='), 1);
        const float value = text == QLatin1String("nan") ? std::nanf("") : text.toFloat();
        QVERIFY2(f.module->receiveValue(id, step.section(QLatin1Char('='), 0, 0), value),
                 qPrintable(step));
    }
    QCOMPARE(f.takeFrames(), expected);
}

void tst_Ev3Sound::withoutLinkNothing()
{
    // Made and driven like an instance, but never given a link: the handler must not reach one.
    ModuleBaseQel module(QStringLiteral("plain"));
    module.declareComponent(new Ev3Sound(nullptr));
    const quint16 id = module.createComponent(Ev3Sound::TypeId);
    auto *sound = qobject_cast<Ev3Sound *>(module.component(id));
    QVERIFY(sound);
    QVERIFY(!sound->ev3);
    QVERIFY(module.receiveValue(id, "frequency", 440.0f));
}

void tst_Ev3Sound::nothingPlayedLater()
{
    // A tone asked for while the brick is not there is not played once it is.
    Ev3BrickFixture f(Ev3BrickFixture::OnUsb);
    const quint16 id = f.module->createComponent(Ev3Sound::TypeId);
    QVERIFY(f.module->receiveValue(id, "frequency", 440.0f));
    QVERIFY(f.startBrick());
    QVERIFY(f.waitForState(Ev3::Connected));
    QCOMPARE(f.takeFrames(), QByteArrayList{});
}

QTEST_GUILESS_MAIN(tst_Ev3Sound)
#include "tst_ev3sound.moc"
