// End to end: qzplatform loads ev3module and runs the EV3 demo flow while ev3sim plays the brick
// on its fixed ports. The trace must show both sensors at the poll rate with the brick's values,
// and the brick's log the motor and tone commands of the flow's injections.

#include "tracereader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

class tst_Ev3Flow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoFlow();
    void motorStopsAtHostEnd();

private:
    static void startProgram(QProcess &process, const QString &file, const QStringList &args);
    static QList<QJsonObject> events(const QByteArray &lines);
};

void tst_Ev3Flow::startProgram(QProcess &process, const QString &file, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The programs' own exit-time leaks are not what this test looks at.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process.setProcessEnvironment(env);
    process.start(file, args);
}

QList<QJsonObject> tst_Ev3Flow::events(const QByteArray &lines)
{
    QList<QJsonObject> out;
    QString why;
    if (!TraceReader::readAll(lines, out, &why))
        qWarning("not JSON lines: %s", qPrintable(why));
    return out;
}

void tst_Ev3Flow::demoFlow()
{
    QProcess brick;
    startProgram(brick, QStringLiteral(EV3SIM_FILE),
                 {"--interval", "100", "--value", "1=12.5,30,55.5", "--value", "2=5,5,3,0,4"});
    QVERIFY(brick.waitForStarted(5000));
    QByteArray brickOut;
    QTRY_VERIFY_WITH_TIMEOUT((brickOut += brick.readAllStandardOutput()).contains("listening") ||
                                 brick.state() != QProcess::Running,
                             5000);
    QVERIFY2(brick.state() == QProcess::Running, brick.readAllStandardError().constData());

    QProcess platform;
    startProgram(
        platform, QStringLiteral(QZPLATFORM_FILE),
        {"--listen", "127.0.0.1:0", "--plugin-dir", PLUGIN_DIR, "--flow", FLOW_FILE, "--trace"});
    QVERIFY(platform.waitForStarted(5000));
    QTest::qWait(3000);
    platform.terminate();
    QVERIFY(platform.waitForFinished(10000));
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000));
    brickOut += brick.readAllStandardOutput();

    // The trace: each output's values in order, and when they came.
    QHash<QString, QVariantList> values;
    QHash<QString, QList<qint64>> times;
    int created = 0;
    for (const QJsonObject &event : events(platform.readAllStandardOutput())) {
        const QString kind = event.value("event").toString();
        if (kind == "instanceCreated")
            ++created;
        if (kind == "output") {
            const QString from = event.value("from").toString();
            values[from] << event.value("value").toVariant();
            times[from] << qint64(event.value("t").toDouble());
        }
    }
    QVERIFY2(created == 4, platform.readAllStandardError().constData());

    // Distance: the brick's script in order, then its last value, at about ten a second.
    const QVariantList distance = values.value("distance.distance");
    QVERIFY2(distance.size() >= 10, qPrintable(QString::number(distance.size())));
    QCOMPARE(distance.mid(0, 4), QVariantList({12.5, 30.0, 55.5, 55.5}));
    const QList<qint64> at = times.value("distance.distance");
    const double perSecond = (at.size() - 1) * 1000.0 / qMax<qint64>(1, at.last() - at.first());
    QVERIFY2(perSecond > 5 && perSecond < 15, qPrintable(QString::number(perSecond)));

    // Colour 5, 5, 3, 0, 4: marks within one reply go out as one value.
    QCOMPARE(values.value("color.colorRed").mid(0, 3), QVariantList({true, true, false}));
    QCOMPARE(values.value("color.colorGreen").mid(0, 3), QVariantList({true, false, false}));
    const QVariantList yellow = values.value("color.colorYellow");
    QVERIFY(yellow.size() >= 3);
    QVERIFY(!yellow.contains(false));
    QVERIFY(values.value("color.colorBlack").isEmpty());

    // The brick's log: reads of both ports, then the injected motor and tone commands.
    QStringList motor;
    QStringList tones;
    QSet<QString> reads;
    for (const QJsonObject &entry : events(brickOut)) {
        const QString kind = entry.value("event").toString();
        if (kind == "read")
            reads << QStringLiteral("port %1 mode %2")
                         .arg(entry.value("port").toInt())
                         .arg(entry.value("mode").toInt());
        if (kind == "motor") {
            const QString op = entry.value("op").toString();
            QString text = QStringLiteral("%1 %2").arg(op).arg(entry.value("ports").toInt());
            if (entry.contains(op))
                text += QStringLiteral(" %1").arg(entry.value(op).toInt());
            motor << text;
        }
        if (kind == "tone")
            tones << QStringLiteral("%1 Hz %2 ms volume %3")
                         .arg(entry.value("frequency").toInt())
                         .arg(entry.value("duration").toInt())
                         .arg(entry.value("volume").toInt());
    }
    QCOMPARE(reads, QSet<QString>({"port 0 mode 0", "port 1 mode 2"}));
    QCOMPARE(motor, QStringList({"polarity 5 -1", "power 5 40", "start 5", "polarity 5 -1",
                                 "power 5 80", "polarity 5 -1", "power 5 0", "stop 5"}));
    QCOMPARE(tones, QStringList({"440 Hz 200 ms volume 80", "880 Hz 200 ms volume 80"}));
}

void tst_Ev3Flow::motorStopsAtHostEnd()
{
    // The host ends on SIGTERM with a motor running: the brick must see it stopped.
    QProcess brick;
    startProgram(brick, QStringLiteral(EV3SIM_FILE), {"--interval", "100"});
    QVERIFY(brick.waitForStarted(5000));
    QByteArray brickOut;
    QTRY_VERIFY_WITH_TIMEOUT((brickOut += brick.readAllStandardOutput()).contains("listening") ||
                                 brick.state() != QProcess::Running,
                             5000);
    QVERIFY2(brick.state() == QProcess::Running, brick.readAllStandardError().constData());

    QProcess platform;
    startProgram(
        platform, QStringLiteral(QZPLATFORM_FILE),
        {"--listen", "127.0.0.1:0", "--plugin-dir", PLUGIN_DIR, "--flow", MOTOR_STOP_FLOW_FILE});
    QVERIFY(platform.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT((brickOut += brick.readAllStandardOutput()).contains("\"start\""),
                             10000);
    platform.terminate();
    QVERIFY(platform.waitForFinished(10000));
    QCOMPARE(platform.exitStatus(), QProcess::NormalExit);
    QTRY_VERIFY_WITH_TIMEOUT((brickOut += brick.readAllStandardOutput()).contains("\"stop\"") ||
                                 brickOut.contains("\"closed\""),
                             5000);
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000));
    brickOut += brick.readAllStandardOutput();

    QStringList motor;
    for (const QJsonObject &entry : events(brickOut)) {
        if (entry.value("event").toString() != "motor")
            continue;
        const QString op = entry.value("op").toString();
        QString text = QStringLiteral("%1 %2").arg(op).arg(entry.value("ports").toInt());
        if (entry.contains(op))
            text += QStringLiteral(" %1").arg(entry.value(op).toInt());
        motor << text;
    }
    QCOMPARE(motor, QStringList({"polarity 3 -1", "power 3 40", "start 3", "polarity 3 -1",
                                 "power 3 0", "stop 3"}));
}

QTEST_GUILESS_MAIN(tst_Ev3Flow)
#include "tst_ev3flow.moc"
