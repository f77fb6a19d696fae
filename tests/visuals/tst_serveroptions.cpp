#include "serveroptions.h"

#include <QtTest>

class tst_ServerOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void tst_ServerOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("failed");

    const QString ip = QStringLiteral("127.0.0.1");
    const QString port = QStringLiteral("8080");
    QTest::newRow("none") << QStringList{"visuals"} << ip << port << false;
    QTest::newRow("ip only") << QStringList{"visuals", "--ip", "10.1.2.3"} << "10.1.2.3" << port
                             << false;
    QTest::newRow("ip, one-letter name")
        << QStringList{"visuals", "-i", "10.1.2.3"} << "10.1.2.3" << port << false;
    QTest::newRow("port only") << QStringList{"visuals", "--port", "9001"} << ip << "9001" << false;
    QTest::newRow("port, one-letter name")
        << QStringList{"visuals", "-p", "9001"} << ip << "9001" << false;
    QTest::newRow("both, with =") << QStringList{"visuals", "--port=9001", "--ip=host.local"}
                                  << "host.local"
                                  << "9001" << false;
    QTest::newRow("positional arguments ignored")
        << QStringList{"visuals", "stray", "--port", "9001", "more"} << ip << "9001" << false;
    QTest::newRow("port not a number reaches the module as given")
        << QStringList{"visuals", "--port", "eighty"} << ip << "eighty" << false;
    QTest::newRow("valid ip with an undeclared option")
        << QStringList{"visuals", "--ip", "10.1.2.3", "--verbose"} << ip << port << true;
    QTest::newRow("help is not declared")
        << QStringList{"visuals", "--port", "9001", "--help"} << ip << port << true;
    QTest::newRow("option without its value")
        << QStringList{"visuals", "--ip", "10.1.2.3", "-p"} << ip << port << true;
}

void tst_ServerOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(bool, failed);

    const ServerOptions options = ServerOptions::parse(arguments);
    QCOMPARE(options.ip, ip);
    QCOMPARE(options.port, port);
    QCOMPARE(!options.error.isEmpty(), failed);

    const QString line = options.errorLine();
    if (!failed) {
        QVERIFY(line.isEmpty());
        return;
    }
    // One line that names the problem and the address used instead.
    QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
    QVERIFY(line.startsWith(QLatin1String("visuals: ")));
    QVERIFY2(line.contains(options.error.simplified()), qPrintable(line));
    QVERIFY2(line.contains(QLatin1String("127.0.0.1")) && line.contains(QLatin1String("8080")),
             qPrintable(line));
}

QTEST_GUILESS_MAIN(tst_ServerOptions)
#include "tst_serveroptions.moc"
