#include "chartaxis.h"
#include "chartlanes.h"

#include <QtTest>

class tst_ChartAxis : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ticks_data();
    void ticks();
    void tickStepPrecision();
    void tinyRangeStaysInGrid_data();
    void tinyRangeStaysInGrid();
    void gridLayout();
    void labels_data();
    void labels();
    void zeroTick();
    void ticksAtTenHours();
    void labelLayout_data();
    void labelLayout();
    void projection();
    void emptyRangeIsIdentity();
    void shortestFloat_data();
    void shortestFloat();
    void readoutText();
};

void tst_ChartAxis::ticks_data()
{
    QTest::addColumn<float>("min");
    QTest::addColumn<float>("max");
    QTest::addColumn<double>("step");
    QTest::addColumn<float>("first");
    QTest::addColumn<float>("last");
    QTest::addColumn<int>("count");

    QTest::newRow("0..1, r = 5") << 0.f << 1.f << 0.05 << 0.f << 1.f << 21;
    QTest::newRow("0..10, r = 5") << 0.f << 10.f << 0.5 << 0.f << 10.f << 21;
    QTest::newRow("0..7, r = 3.5") << 0.f << 7.f << 0.5 << 0.f << 7.f << 15;
    QTest::newRow("0..30, r = 1.5") << 0.f << 30.f << 2.0 << 0.f << 30.f << 16;
    QTest::newRow("0..150, r = 7.5") << 0.f << 150.f << 10.0 << 0.f << 150.f << 16;
    QTest::newRow("-3.2..7.9, r = 5.55") << -3.2f << 7.9f << 1.0 << -3.f << 7.f << 11;
    QTest::newRow("all zero") << 0.f << 0.f << 2.0 << 0.f << 0.f << 1;
    QTest::newRow("inverted") << 1.f << 0.f << 2.0 << 2.f << 2.f << 0;
}

void tst_ChartAxis::ticks()
{
    QFETCH(float, min);
    QFETCH(float, max);
    QFETCH(double, step);
    QFETCH(float, first);
    QFETCH(float, last);
    QFETCH(int, count);

    const double stepX = chart::tickStepX(double(max) - double(min));
    const float stepY = chart::tickStepY(max - min);
    QCOMPARE(float(stepX), float(step));
    QCOMPARE(stepY, float(step));
    for (double s : {stepX, double(stepY)}) {
        const QVector<double> ticks = chart::tickValues(chart::firstTick(min, s), s, max);
        QCOMPARE(ticks.size(), count);
        if (count > 0) {
            QCOMPARE(float(ticks.first()), first);
            QVERIFY(qAbs(ticks.last() - last) < 1e-5);
        }
    }
}

void tst_ChartAxis::tickStepPrecision()
{
    // At r = 5 exactly the two axes round apart.
    QCOMPARE(chart::tickStepX(0.001), 0.00005);
    QCOMPARE(chart::tickStepY(0.001f), 0.0001f);
}

void tst_ChartAxis::tinyRangeStaysInGrid_data()
{
    QTest::addColumn<float>("min");
    QTest::addColumn<float>("max");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("count");

    QTest::newRow("0.001 at step 0.00005: two extra lines") << 0.f << 0.001f << 0.00005 << 23;
    QTest::newRow("0.00001: the tolerance asks for hundreds")
        << 0.f << 0.00001f << chart::tickStepX(0.00001) << chart::GridLinesPerAxis;
    QTest::newRow("step below the float spacing at 1000")
        << 1000.f << 1000.00006f << chart::tickStepX(0.00006) << 1;
}

void tst_ChartAxis::tinyRangeStaysInGrid()
{
    QFETCH(float, min);
    QFETCH(float, max);
    QFETCH(double, step);
    QFETCH(int, count);

    const QVector<double> ticks = chart::tickValues(chart::firstTick(min, step), step, max);
    QCOMPARE(ticks.size(), count);
    const QVector<float> grid = chart::gridVertices(ticks, ticks, min, max, min, max);
    QVERIFY(grid.size() <= chart::GridFloats);
}

void tst_ChartAxis::gridLayout()
{
    const QVector<float> grid = chart::gridVertices({0.0, 1.0}, {5.0}, -1, 2, 3, 7);
    const QVector<float> expected{-1, 5, 2, 5, // horizontal lines first
                                  0,  3, 0, 7, 1, 3, 1, 7};
    QCOMPARE(grid, expected);
    QCOMPARE(chart::initialGridVertices().size(), 168);
}

void tst_ChartAxis::labels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("step");
    QTest::addColumn<QString>("text");

    // Three significant digits tell these apart from their neighbours.
    QTest::newRow("zero") << 0.0 << 0.5 << "0";
    QTest::newRow("half") << 0.5 << 0.5 << "0,5";
    QTest::newRow("fraction") << 12.5 << 0.5 << "12,5";
    QTest::newRow("negative") << -2.0 << 0.5 << "-2";
    QTest::newRow("small") << 0.05 << 0.05 << "0,05";
    QTest::newRow("float step 0.05") << 3 * double(0.05f) << double(0.05f) << "0,15";
    QTest::newRow("hundreds") << 150.0 << 10.0 << "150";
    QTest::newRow("below 1e-4") << 0.00005 << 0.00005 << "5e-05";
    QTest::newRow("1e7 and up") << 1.2e7 << 1e6 << "1,2e+07";
    QTest::newRow("no step known") << 0.123456 << 0.0 << "0,123";
    // They do not: as many digits as the step needs, no exponent.
    QTest::newRow("thousand") << 1000.0 << 100.0 << "1000";
    QTest::newRow("1002 at step 2") << 1002.0 << 2.0 << "1002";
    QTest::newRow("1004 at step 2") << 1004.0 << 2.0 << "1004";
    QTest::newRow("3600,5") << 3600.5 << 0.5 << "3600,5";
    QTest::newRow("3600 at step 0.5") << 3600.0 << 0.5 << "3600";
    QTest::newRow("123,5, not 124") << 123.5 << 0.5 << "123,5";
    QTest::newRow("12,25, not 12,3") << 12.25 << 0.05 << "12,25";
    QTest::newRow("10 h at step 0.05") << 36000.05 << 0.05 << "36000,05";
    QTest::newRow("100 h") << 360009.5 << 0.5 << "360009,5";
    QTest::newRow("negative thousands") << -1500.5 << 0.5 << "-1500,5";
    QTest::newRow("above 1e7") << 36000000.5 << 0.5 << "36000000,5";
    QTest::newRow("above 1e7, no step known") << 12345678.0 << 0.0 << "12345678";
    QTest::newRow("float step 0.01") << 1000.01 << double(0.01f) << "1000,01";
    QTest::newRow("float step 0.1") << 1000.1 << double(0.1f) << "1000,1";
}

void tst_ChartAxis::labels()
{
    QFETCH(double, value);
    QFETCH(double, step);
    QFETCH(QString, text);
    QCOMPARE(chart::tickLabel(value, step), text);
}

void tst_ChartAxis::zeroTick()
{
    // first + k * step need not land on zero exactly: -0.3 + 6 * 0.05 is 5.6e-17.
    const double nearZero = -0.3 + 6 * 0.05;
    QVERIFY(nearZero != 0);
    QVERIFY(chart::tickLabel(nearZero).contains(QLatin1Char('e')));
    QCOMPARE(chart::tickLabel(nearZero, 0.05), QStringLiteral("0"));
    QCOMPARE(chart::tickLabel(-0.3 + 7 * 0.05, 0.05), QStringLiteral("0,05"));
    QCOMPARE(chart::tickLabel(-0.3, 0.05), QStringLiteral("-0,3"));
    QCOMPARE(chart::tickLabel(-0.0, 0.5), QStringLiteral("0"));
}

void tst_ChartAxis::ticksAtTenHours()
{
    // A 1 s window at 10 h: 21 lines, each on its multiple of 0.05, the last at 36001 (a float
    // running sum ends at 36000.965).
    const double step = chart::tickStepX(1.0);
    QCOMPARE(step, 0.05);
    const QVector<double> ticks = chart::tickValues(chart::firstTick(36000.f, step), step, 36001.f);
    QCOMPARE(ticks.size(), 21);
    for (int k = 0; k < ticks.size(); ++k)
        QCOMPARE(float(ticks.at(k)), float(36000 + k * step));
    QCOMPARE(float(ticks.last()), 36001.f);
    QCOMPARE(chart::tickLabel(ticks.last(), step), QStringLiteral("36001"));
    QCOMPARE(chart::tickLabel(ticks.at(1), step), QStringLiteral("36000,05"));
}

void tst_ChartAxis::labelLayout_data()
{
    QTest::addColumn<float>("minX");
    QTest::addColumn<float>("maxX");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    for (float t : {0.f, 1000.f, 3600.f, 36000.f, 360000.f})
        for (int height : {100, 150, 300, 600}) {
            const QByteArray tag = QByteArray::number(t) + " s, " + QByteArray::number(height);
            QTest::newRow(QByteArray(tag + " px high, 10 s").constData())
                << t << t + 10 << 800 << height;
            QTest::newRow(QByteArray(tag + " px high, 1 s").constData())
                << t << t + 1 << 800 << height;
        }
    QTest::newRow("window not yet full") << 0.f << 3.7f << 400 << 200;
    QTest::newRow("narrow chart") << 3600.f << 3610.f << 300 << 100;
    QTest::newRow("between ticks") << 3600.37f << 3610.37f << 800 << 300;
}

void tst_ChartAxis::labelLayout()
{
    QFETCH(float, minX);
    QFETCH(float, maxX);
    QFETCH(int, width);
    QFETCH(int, height);
    const float minY = 0;
    const float maxY = 1;

    // As the chart paints them, in the chart component's font.
    QFont font;
    font.setPointSize(10);
    const QFontMetrics fm(font);
    const double stepX = chart::tickStepX(double(maxX) - double(minX));
    const float stepY = chart::tickStepY(maxY - minY);
    const QVector<double> xTicks = chart::tickValues(chart::firstTick(minX, stepX), stepX, maxX);
    const QVector<double> yTicks = chart::tickValues(chart::firstTick(minY, stepY), stepY, maxY);
    const QString unit(QChar(0x0441));
    const chart::PlotFrame frame =
        chart::plotFrame(minX, maxX, minY, maxY, width, height,
                         chart::leftRoom(chart::labelWidth(yTicks, stepY, fm), fm),
                         chart::rightRoom(unit, fm), fm.height());
    const chart::LabelLayout labels = chart::layoutLabels(xTicks, stepX, yTicks, stepY, unit, minX,
                                                          maxX, minY, frame, width, height, fm);

    auto check = [&](const QVector<chart::TickLabel> &drawn, const QVector<double> &ticks,
                     double step, bool xAxis) {
        QVERIFY2(drawn.size() >= 2, qPrintable(QString::number(drawn.size())));
        QSet<QString> texts;
        for (const chart::TickLabel &l : drawn) {
            QVERIFY(ticks.contains(l.value));
            QVERIFY2(!texts.contains(l.text), qPrintable(l.text));
            texts.insert(l.text);
            // The text reads back as the value to the step's precision.
            const double read =
                QString(l.text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
            QVERIFY2(qAbs(read - l.value) < 0.5 * std::pow(10.0, -chart::stepDecimals(step)),
                     qPrintable(l.text));
            QVERIFY(!l.text.contains(QLatin1Char('e')));
            QCOMPARE(l.rect.width(), qreal(fm.horizontalAdvance(l.text)));
            // Under its own line.
            const QPointF p = chart::toPixel(frame, xAxis ? l.value : minX, xAxis ? minY : l.value,
                                             width, height);
            if (xAxis)
                QVERIFY2(qAbs(l.rect.center().x() - p.x()) <= 1, qPrintable(l.text));
            else
                QVERIFY2(qAbs(l.rect.center().y() - p.y()) <= 3, qPrintable(l.text));
        }
        // Every second, fifth or tenth tick at most, evenly.
        for (int i = 1; i < drawn.size(); ++i) {
            const double stride = (drawn.at(i).value - drawn.at(i - 1).value) / step;
            QVERIFY2(qAbs(stride - 1) < 1e-6 || qAbs(stride - 2) < 1e-6 ||
                         qAbs(stride - 5) < 1e-6 || qAbs(stride - 10) < 1e-6,
                     qPrintable(QString::number(stride)));
        }
    };
    check(labels.x, xTicks, stepX, true);
    check(labels.y, yTicks, stepY, false);

    QVector<QRectF> rects{labels.axis.rect};
    for (const chart::TickLabel &l : labels.x + labels.y)
        rects << l.rect;
    for (int i = 0; i < rects.size(); ++i)
        for (int j = i + 1; j < rects.size(); ++j)
            QVERIFY2(!rects.at(i).intersects(rects.at(j)),
                     qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
}

void tst_ChartAxis::projection()
{
    // 400 x 200 pixels, 60 of room on the left and 20 on the right, text 18 high: the data
    // across the 320 pixels between, 10% of the y range above and below.
    const chart::PlotFrame f = chart::plotFrame(0, 10, -1, 1, 400, 200, 60, 20, 18);
    QVERIFY(!f.identity);
    QCOMPARE(f.left, -1.875f);
    QCOMPARE(f.right, 10.625f);
    QCOMPARE(f.bottom, -1.2f);
    QCOMPARE(f.top, 1.2f);

    QCOMPARE(chart::toPixel(f, -1.875, 1.2f, 400, 200), QPointF(0, 0));
    QCOMPARE(chart::toPixel(f, 10.625, -1.2f, 400, 200), QPointF(400, 200));
    const QPointF origin = chart::toPixel(f, 0, -1, 400, 200);
    QVERIFY(qAbs(origin.x() - 60) < 1e-4);
    QVERIFY(qAbs(chart::toPixel(f, 10, -1, 400, 200).x() - 380) < 1e-4);
    QVERIFY(qAbs(origin.y() - 200.0 * 2.2 / 2.4) < 1e-4);

    // The matrix and the pixel mapping agree.
    const QMatrix4x4 m = chart::projectionMatrix(f);
    const QVector3D ndc = m.map(QVector3D(0, -1, 0));
    QVERIFY(qAbs((ndc.x() + 1) / 2 * 400 - origin.x()) < 1e-3);
    QVERIFY(qAbs((1 - ndc.y()) / 2 * 200 - origin.y()) < 1e-3);
}

void tst_ChartAxis::emptyRangeIsIdentity()
{
    const chart::PlotFrame f = chart::plotFrame(0, 0, 0, 0, 400, 200, 40, 40, 18);
    QVERIFY(f.identity);
    QCOMPARE(chart::projectionMatrix(f), QMatrix4x4());
    QCOMPARE(chart::toPixel(f, 0, 0, 400, 200), QPointF(200, 100));
    // One empty axis is enough.
    QVERIFY(chart::plotFrame(0, 1, 2, 2, 400, 200, 40, 40, 18).identity);
}

void tst_ChartAxis::shortestFloat_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("tenth") << 0.1f << "0.1";
    QTest::newRow("negative") << -2.5f << "-2.5";
    QTest::newRow("integer") << 180004.f << "180004";
    QTest::newRow("third needs 8 digits") << 1.0f / 3 << "0.33333334";
    QTest::newRow("needs 9 digits") << 16777215.f / 16777216.f << "0.99999994";
    QTest::newRow("large") << 1e10f << "1e+10";
    QTest::newRow("tiny") << 1.5e-7f << "1.5e-07";
}

void tst_ChartAxis::shortestFloat()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(chart::shortestFloat(value), text);
    QCOMPARE(text.toFloat(), value);
}

void tst_ChartAxis::readoutText()
{
    QCOMPARE(chart::readoutText("speed", 3604.99951, -0.1f, QString(QChar(0x0441))),
             QString("speed\nt = 3605,000 \u0441\ny = -0,1"));
    QCOMPARE(chart::readoutText("a", 0.25, 7.f, QString()), QStringLiteral("a\nt = 0,250\ny = 7"));
    // The time line's read-out.
    QCOMPARE(chart::timeText(12.3456, QString(QChar(0x0441))), QString("t = 12,346 \u0441"));
    // To a thousandth of the view: milliseconds at least, microseconds in a few milliseconds.
    QCOMPARE(chart::timeText(1.2345678, QString(), chart::timeDecimals(0.005)),
             QString("t = 1,234568"));
    for (const auto &span :
         {std::make_pair(3600.0, 3), std::make_pair(10.0, 3), std::make_pair(0.5, 4),
          std::make_pair(0.01, 5), std::make_pair(0.005, 6), std::make_pair(1e-12, 9),
          std::make_pair(0.0, 3)})
        QCOMPARE(chart::timeDecimals(span.first), span.second);
    QCOMPARE(chart::valueText("speed", true, -0.25f), QStringLiteral("speed: -0,25"));
    QCOMPARE(chart::valueText("speed", false, 0), QString("speed: \u2014"));
}

QTEST_MAIN(tst_ChartAxis)
#include "tst_chartaxis.moc"
