#include "globalconsolewidget.h"

#include <QLoggingCategory>
#include <QtTest>

Q_LOGGING_CATEGORY(lcTest, "test.console")

class tst_GlobalConsoleWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsEarlierAndLaterLines();
    void historyIsBounded();
};

void tst_GlobalConsoleWidget::showsEarlierAndLaterLines()
{
    GlobalConsoleWidget::installMessageHandler();
    qCInfo(lcTest) << "before the console";
    GlobalConsoleWidget console;
    qCWarning(lcTest) << "after the console";
    QTRY_VERIFY(
        console.toPlainText().contains(QStringLiteral("warning test.console: after the console")));
    const QStringList lines = console.toPlainText().split(QLatin1Char('\n'));
    QVERIFY(lines.first().contains(QStringLiteral("info test.console: before the console")));
    QVERIFY(lines.last().contains(QStringLiteral("after the console")));
}

void tst_GlobalConsoleWidget::historyIsBounded()
{
    GlobalConsoleWidget::installMessageHandler();
    for (int i = 0; i < GlobalConsoleWidget::MaxLines + 50; ++i)
        qCDebug(lcTest) << "line" << i;
    const QStringList h = GlobalConsoleWidget::history();
    QCOMPARE(h.size(), GlobalConsoleWidget::MaxLines);
    QVERIFY(h.last().endsWith(QStringLiteral("line %1").arg(GlobalConsoleWidget::MaxLines + 49)));
    GlobalConsoleWidget console;
    QCOMPARE(console.document()->blockCount(), GlobalConsoleWidget::MaxLines);
}

QTEST_MAIN(tst_GlobalConsoleWidget)
#include "tst_globalconsolewidget.moc"
