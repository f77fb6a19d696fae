// End to end: qzplatform loads bcimodule and runs the BCI flow while bcisim plays the BCI server
// on its fixed port; the trace must follow the simulator's script.

#include "bcisimulator.h"
#include "testprogram.h"
#include "tracereader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

class tst_BciFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void traceFollowsScript();
};

void tst_BciFlow::traceFollowsScript()
{
    // The script from 3 s on: state 0, then 1 from 4 s; alpha past its top at 5 s.
    const qint64 startMs = 3000;
    QProcess sim;
    qztest::startProgram(sim, QStringLiteral(BCISIM_FILE),
                         {QStringLiteral("--start-ms"), QString::number(startMs)});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray simOut;
    QTRY_VERIFY_WITH_TIMEOUT((simOut += sim.readAllStandardOutput()).contains("listening") ||
                                 sim.state() != QProcess::Running,
                             5000);
    // Port 336 taken or not allowed: bcisim says why in one line. The module asks port 336
    // only, and a user without root may not bind it: no fault of the flow, so skipped.
    if (sim.state() != QProcess::Running) {
        sim.waitForFinished(1000);
        const QByteArray why = sim.readAllStandardError().trimmed();
        if (why.contains("The address is protected"))
            QSKIP(why.constData());
        QFAIL(why.constData());
    }

    QProcess platform;
    qztest::startProgram(platform, QStringLiteral(QZPLATFORM_FILE),
                         {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--plugin-dir"), QStringLiteral(PLUGIN_DIR),
                          QStringLiteral("--flow"), QStringLiteral(FLOW_FILE),
                          QStringLiteral("--trace")});
    QVERIFY(platform.waitForStarted(5000));
    QTest::qWait(2800);
    platform.terminate();
    QVERIFY(platform.waitForFinished(10000));
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));

    QHash<QString, QList<double>> values;
    bool created = false;
    QList<QJsonObject> trace;
    QVERIFY(TraceReader::readAll(platform.readAllStandardOutput(), trace));
    for (const QJsonObject &event : qAsConst(trace)) {
        const QString kind = event.value(QLatin1String("event")).toString();
        if (kind == QLatin1String("instanceCreated"))
            created = true;
        if (kind == QLatin1String("output"))
            values[event.value(QLatin1String("from")).toString()]
                << event.value(QLatin1String("value")).toDouble();
    }
    QVERIFY2(created, platform.readAllStandardError().constData());
    const QList<double> state = values.value(QStringLiteral("bci.state"));
    const QList<double> triggered = values.value(QStringLiteral("bci.stateTriggered"));
    const QList<double> alpha = values.value(QStringLiteral("bci.alpha"));
    const QList<double> beta = values.value(QStringLiteral("bci.beta"));
    QVERIFY(state.size() >= 10);
    QVERIFY(!triggered.isEmpty() && !alpha.isEmpty() && !beta.isEmpty());

    // State: 0 first, 1 once the script steps on, and never back.
    QCOMPARE(state.first(), 0.0);
    QCOMPARE(state.last(), 1.0);
    const int firstOne = state.indexOf(1.0);
    QVERIFY(state.mid(firstOne).count(1.0) == state.size() - firstOne);
    // stateTriggered starts at 1 before any reply and then follows the state.
    QCOMPARE(triggered.first(), 1.0);
    QCOMPARE(triggered.last(), 1.0);
    QVERIFY(triggered.contains(0.0));

    // Alpha and beta after the first reply stay near the script's wave over the run.
    auto within = [](const QList<double> &got, double (*wave)(qint64), qint64 from, qint64 to) {
        double low = 1e9, high = -1e9;
        for (qint64 t = from; t <= to; t += 50) {
            low = qMin(low, wave(t));
            high = qMax(high, wave(t));
        }
        for (double v : got)
            if (v != 0.0 && (v < low - 1.0 || v > high + 1.0))
                return false;
        return true;
    };
    QVERIFY2(within(alpha, bcisim::alphaAt, startMs, startMs + 4000),
             qPrintable(QString::number(alpha.last())));
    QVERIFY(within(beta, bcisim::betaAt, startMs, startMs + 4000));
    QVERIFY(alpha.last() != 0.0 && beta.last() != 0.0);
    QVERIFY(alpha.count(alpha.last()) < alpha.size()); // the wave moves
}

QTEST_GUILESS_MAIN(tst_BciFlow)
#include "tst_bciflow.moc"
