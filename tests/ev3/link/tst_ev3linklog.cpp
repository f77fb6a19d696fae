#include "ev3linklog.h"

#include <QtTest>

// Which of the link's lines reach the module's log while it looks for a brick, retries, finds
// one and loses it again.
class tst_Ev3LinkLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void retriesSaidOnce();
    void reminder();
};

void tst_Ev3LinkLog::retriesSaidOnce()
{
    Ev3LinkLog log;
    QStringList said;
    const auto attempt = [&](qint64 now) {
        const QString looking = log.searching(QStringLiteral("serial /dev/rfcomm0"), now);
        if (!looking.isEmpty())
            said << looking;
        for (const QString &line : {QStringLiteral("Opening serial /dev/rfcomm0"),
                                    QStringLiteral("No serial device /dev/rfcomm0")})
            if (log.admits(line))
                said << line;
    };
    for (qint64 now = 0; now < 5000; now += 1000)
        attempt(now);
    QCOMPARE(said, QStringList({"Looking for an EV3 on serial /dev/rfcomm0",
                                "Opening serial /dev/rfcomm0", "No serial device /dev/rfcomm0"}));
    QVERIFY(log.looking());

    // Found, then lost: the next outage is said again, once.
    said.clear();
    log.connected();
    QVERIFY(!log.looking());
    QVERIFY(log.admits(QStringLiteral("Connected to the EV3 over serial: /dev/rfcomm0")));
    log.ended();
    for (qint64 now = 6000; now < 9000; now += 1000)
        attempt(now);
    QCOMPARE(said, QStringList({"Looking for an EV3 on serial /dev/rfcomm0",
                                "Opening serial /dev/rfcomm0", "No serial device /dev/rfcomm0"}));
}

void tst_Ev3LinkLog::reminder()
{
    Ev3LinkLog log;
    QVERIFY(log.reminder(0).isEmpty());
    QCOMPARE(log.searching(QStringLiteral("USB and Wi-Fi"), 1000),
             QStringLiteral("Looking for an EV3 on USB and Wi-Fi"));
    QCOMPARE(log.reminder(1000 + Ev3LinkLog::ReminderMs),
             QStringLiteral("Still looking for an EV3 on USB and Wi-Fi, for 30 s now"));
    QCOMPARE(log.reminder(1000 + 2 * Ev3LinkLog::ReminderMs),
             QStringLiteral("Still looking for an EV3 on USB and Wi-Fi, for 60 s now"));
    // Another search on other links (EV3_LINK changed) says so.
    QCOMPARE(log.searching(QStringLiteral("Wi-Fi"), 70000),
             QStringLiteral("Looking for an EV3 on Wi-Fi"));
    log.connected();
    QVERIFY(log.reminder(100000).isEmpty());
}

QTEST_GUILESS_MAIN(tst_Ev3LinkLog)
#include "tst_ev3linklog.moc"
