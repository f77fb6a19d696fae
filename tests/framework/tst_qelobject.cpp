#include "qelobject.h"

#include <QtTest>

class tst_QelObject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typeCodesAndSizes_data();
    void typeCodesAndSizes();
    void noValueType();
    void readMeta_data();
    void readMeta();
    void readMetaAppends();
    void settersReplace();
    void onlyTheKindsSidesAreSet();
    void encodedValues_data();
    void encodedValues();
};

template <typename T>
static void sides(quint8 kind, int &readType, int &readSize, int &writeType, int &writeSize)
{
    T storage{};
    auto *o = new QelObject<T>(QStringLiteral("x"), &storage, kind);
    readType = o->readType;
    readSize = o->readSize;
    writeType = o->writeType;
    writeSize = o->writeSize;
    QCOMPARE(o->kind, kind);
    QCOMPARE(o->metaMask, quint16(0x0100));
    QCOMPARE(o->readPointer, (kind & ObjectInfo::KindReadable) ? &storage : nullptr);
    QCOMPARE(o->writePointer, (kind & ObjectInfo::KindWritable) ? &storage : nullptr);
    ObjectInfo::destroy(o);
}

void tst_QelObject::typeCodesAndSizes_data()
{
    // The codes and sizes that the platform fixes, by the framework's names of the types.
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("size");
    QTest::newRow("bool") << "bool" << 1 << 1;
    QTest::newRow("int") << "int" << 2 << 4;
    QTest::newRow("float") << "float" << 38 << 4;
    QTest::newRow("string (QString)") << "string" << 10 << 8;
    QTest::newRow("bytes (QByteArray)") << "bytes" << 12 << 8;
}

void tst_QelObject::typeCodesAndSizes()
{
    QFETCH(QString, type);
    QFETCH(int, code);
    QFETCH(int, size);
    int rt, rs, wt, ws;
    auto check = [&](auto tag) {
        using T = decltype(tag);
        sides<T>(ObjectInfo::Setting, rt, rs, wt, ws);
        QCOMPARE(rt, code);
        QCOMPARE(rs, size);
        QCOMPARE(wt, code);
        QCOMPARE(ws, size);
    };
    if (type == QLatin1String("bool"))
        check(bool());
    else if (type == QLatin1String("int"))
        check(int());
    else if (type == QLatin1String("float"))
        check(float());
    else if (type == QLatin1String("string"))
        check(QString());
    else
        check(QByteArray());

    // The framework's table says the same, both ways.
    const qz::ValueType *row = qz::findValueType(code);
    QVERIFY(row);
    QCOMPARE(QLatin1String(row->name), type);
    QCOMPARE(row->size, size);
    QCOMPARE(qz::typeName(code), type);
    QCOMPARE(qz::typeCode(type), code);
    QCOMPARE(qz::valueSize(code), size);
}

void tst_QelObject::noValueType()
{
    // QMetaType::Double and the C++ names of the types are none of the table's.
    QVERIFY(!qz::isValueType(6));
    QCOMPARE(qz::valueSize(6), 0);
    QCOMPARE(qz::typeName(6), QStringLiteral("type 6"));
    QCOMPARE(qz::typeCode(QStringLiteral("QString")), 0);
    QCOMPARE(qz::typeCode(QString()), 0);
}

void tst_QelObject::readMeta_data()
{
    QTest::addColumn<bool>("filled");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray block = QByteArray::fromHex("64 00 00 00 00 00 00 00 01 00 00 00");
    QTest::newRow("none") << true << 0 << false << QByteArray();
    QTest::newRow("minimum") << true << 1 << true << QByteArray::fromHex("01 00 00 00");
    QTest::newRow("maximum") << true << 2 << true << QByteArray::fromHex("0a 00 00 00");
    QTest::newRow("default") << true << 3 << true << QByteArray::fromHex("05 00 00 00");
    QTest::newRow("value4 unset") << true << 4 << false << QByteArray();
    QTest::newRow("text5") << true << 5 << true << QByteArray();
    QTest::newRow("description") << true << 6 << true << QByteArray("Amount");
    QTest::newRow("unit") << true << 7 << true << QByteArray("s");
    QTest::newRow("text8") << true << 8 << true << QByteArray();
    QTest::newRow("output block") << true << 9 << true << block;
    QTest::newRow("string list") << true << 10 << true << QByteArray("a,b");
    QTest::newRow("above 10") << true << 11 << false << QByteArray();
    QTest::newRow("unset minimum") << false << 1 << false << QByteArray();
    QTest::newRow("no description") << false << 6 << true << QByteArray();
    QTest::newRow("empty string list") << false << 10 << true << QByteArray();
    QTest::newRow("fresh output block") << false << 9 << true << QByteArray(12, '\0');
}

void tst_QelObject::readMeta()
{
    QFETCH(bool, filled);
    QFETCH(int, id);
    QFETCH(bool, result);
    QFETCH(QByteArray, bytes);
    int storage = 0;
    auto *o = new QelObject<int>(QStringLiteral("channels"), &storage, ObjectInfo::Setting);
    if (filled) {
        o->setMinimum(1);
        o->setMaximum(10);
        o->setDefault(5);
        o->setDescription(QStringLiteral("Amount"));
        o->setUnit(QStringLiteral("s"));
        o->stringList = QStringList{QStringLiteral("a"), QStringLiteral("b")};
        o->setOutputBlock(100, true);
    }
    QByteArray out;
    QCOMPARE(o->readMeta(out, ObjectInfo::MetaValue(id)), result);
    QCOMPARE(out, bytes);
    ObjectInfo::destroy(o);
}

void tst_QelObject::readMetaAppends()
{
    float storage = 0;
    auto *o = new QelObject<float>(QStringLiteral("timeWindow"), &storage, ObjectInfo::Setting);
    o->setUnit(QStringLiteral("s"));
    o->setDefault(10.0f);
    QByteArray out("x");
    QVERIFY(o->readMeta(out, ObjectInfo::MetaUnit));
    QVERIFY(o->readMeta(out, ObjectInfo::MetaDefault));
    QCOMPARE(out, QByteArray("xs") + QByteArray::fromHex("00 00 20 41"));
    QVERIFY(!o->writeMeta(out, ObjectInfo::MetaUnit));
    QCOMPARE(o->unit, QStringLiteral("s"));
    ObjectInfo::destroy(o);
}

void tst_QelObject::settersReplace()
{
    float storage = 0;
    auto *o = new QelObject<float>(QStringLiteral("v"), &storage, ObjectInfo::Setting);
    o->setMinimum(1.5f);
    o->setMinimum(-2.0f);
    QCOMPARE(*o->minimum, -2.0f);
    QCOMPARE(o->metaMask, quint16(0x0101));
    o->setDescription(QStringLiteral("a"));
    o->setDescription(QStringLiteral("b"));
    QCOMPARE(o->description, QStringLiteral("b"));
    QCOMPARE(o->metaMask, quint16(0x0121));
    ObjectInfo::destroy(o);
}

void tst_QelObject::onlyTheKindsSidesAreSet()
{
    int rt, rs, wt, ws;
    sides<float>(ObjectInfo::Input, rt, rs, wt, ws);
    QCOMPARE(ObjectInfo::Input, quint8(0x05));
    QCOMPARE(rt, 0);
    QCOMPARE(rs, 0);
    QCOMPARE(wt, 38);
    QCOMPARE(ws, 4);
    sides<QString>(ObjectInfo::Output, rt, rs, wt, ws);
    QCOMPARE(ObjectInfo::Output, quint8(0x03));
    QCOMPARE(rt, 10);
    QCOMPARE(wt, 0);
    QCOMPARE(ObjectInfo::Setting, quint8(0x0E));
}

void tst_QelObject::encodedValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("bool") << 1 << QVariant(true) << QByteArray::fromHex("01");
    QTest::newRow("int") << 2 << QVariant(-2) << QByteArray::fromHex("fe ff ff ff");
    QTest::newRow("float") << 38 << QVariant(12.5f) << QByteArray::fromHex("00 00 48 41");
    QTest::newRow("QString") << 10 << QVariant(QStringLiteral("с"))
                             << QByteArray::fromHex("02 00 00 00 d1 81");
    QTest::newRow("QByteArray") << 12 << QVariant(QByteArray("\x00\x01", 2))
                                << QByteArray::fromHex("02 00 00 00 00 01");
}

void tst_QelObject::encodedValues()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, bytes);
    QCOMPARE(qz::encodeVariant(type, value), bytes);
    QCOMPARE(qz::decodeValue(type, bytes), value);
    // One byte short, one byte long: not a value.
    QVERIFY(!qz::decodeValue(type, bytes.left(bytes.size() - 1)).isValid());
    QVERIFY(!qz::decodeValue(type, bytes + 'x').isValid());
    int storage = 0;
    QelObject<int> *o = new QelObject<int>(QStringLiteral("n"), &storage, ObjectInfo::Input);
    QByteArray none;
    QVERIFY(!o->doRead(none, nullptr));
    QVERIFY(none.isEmpty());
    ObjectInfo::destroy(o);
}

QTEST_GUILESS_MAIN(tst_QelObject)
#include "tst_qelobject.moc"
