#include "tracereader.h"

#include <QtTest>

Q_DECLARE_METATYPE(QList<QByteArray>)

class tst_TraceReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pieces_data();
    void pieces();
};

void tst_TraceReader::pieces_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("cutShort");

    QTest::newRow("lines split anywhere")
        << QList<QByteArray>{"{\"event\":\"a\"}\n{\"ev", "ent\":\"b\"}", "\n\n{\"event\":\"c\"}\n"}
        << QStringList{"a", "b", "c"} << QString() << false;
    QTest::newRow("a last line without its newline is a stream cut short")
        << QList<QByteArray>{"{\"event\":\"a\"}\n{\"event\":\"b\"}"} << QStringList{"a"}
        << QString() << true;
    QTest::newRow("a line that is no object fails the rest")
        << QList<QByteArray>{"{\"event\":\"a\"}\n[1]\n", "{\"event\":\"b\"}\n"} << QStringList{"a"}
        << "line 2 is not a JSON object" << false;
    QTest::newRow("broken JSON") << QList<QByteArray>{"{\"event\":\"a\"}\r\n{\"event\":\n"}
                                 << QStringList{"a"} << "line 2 is not a JSON object" << false;
}

void tst_TraceReader::pieces()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, events);
    QFETCH(QString, error);
    QFETCH(bool, cutShort);
    TraceReader reader;
    QStringList got;
    for (const QByteArray &chunk : qAsConst(chunks))
        for (const QJsonObject &e : reader.feed(chunk))
            got << e.value(QLatin1String("event")).toString();
    QCOMPARE(got, events);
    QCOMPARE(reader.errorText(), error);
    QCOMPARE(reader.cutShort(), cutShort);
    QList<QJsonObject> all;
    QCOMPARE(TraceReader::readAll(chunks.join(), all), error.isEmpty() && !cutShort);
    QCOMPARE(all.size(), events.size());
}

QTEST_GUILESS_MAIN(tst_TraceReader)
#include "tst_tracereader.moc"
