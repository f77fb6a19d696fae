// Feeds a chart component a few seconds of three sine waves, as the framework would, and
// saves its window: chart_screenshot <file.png> [--points] [--at <seconds>]. With --at the
// waves run that long, so that the chart shows its last 10 s window at that time.
#include "chartcomponent.h"
#include "graphwidget.h"

#include <QApplication>
#include <QWidget>
#include <QtMath>

namespace {

void setValue(ChartComponent &c, const QString &object, const QVariant &v)
{
    ObjectInfo *o = c.object(object);
    if (v.type() == QVariant::String)
        *static_cast<QString *>(o->writePointer) = v.toString();
    else if (v.type() == QVariant::Bool)
        *static_cast<bool *>(o->writePointer) = v.toBool();
    else
        *static_cast<int *>(o->writePointer) = v.toInt();
    c.objectReceiveEvent(object);
    c.objectChangeEvent(object);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const bool points = args.contains(QStringLiteral("--points"));
    const int atIndex = args.indexOf(QStringLiteral("--at"));
    const int seconds = atIndex > 0 ? args.value(atIndex + 1).toInt() : 14;
    if (seconds <= 0)
        return 2;

    ChartComponent c;
    setValue(c, QStringLiteral("channels"), 3);
    c.onCreate();
    setValue(c, QStringLiteral("name0"), QStringLiteral("sin 0.3 Hz"));
    setValue(c, QStringLiteral("name1"), QStringLiteral("sin 1 Hz"));
    setValue(c, QStringLiteral("name2"), QStringLiteral("sin 2.5 Hz"));
    if (!points) {
        setValue(c, QStringLiteral("enablePoints"), false);
    }
    // What "Изменить цвет" does for the first graph.
    c.chart()->setColorGraph(QStringLiteral("sin 0.3 Hz"), QColor(230, 120, 0));
    c.chartWindow()->resize(900, 520);
    c.chartWindow()->setWindowTitle(QStringLiteral("Chart"));
    QCoreApplication::processEvents();

    const int rateHz = points ? 8 : 50;
    const quint32 start = 10000;
    for (int k = 0; k <= seconds * rateHz; ++k) {
        const double t = double(k) / rateHz;
        const quint32 at = start + quint32(qRound(t * 1000));
        const double ys[3] = {2.0 * std::sin(2 * M_PI * 0.3 * t),
                              1.0 * std::sin(2 * M_PI * 1.0 * t) + 0.5,
                              0.5 * std::sin(2 * M_PI * 2.5 * t) - 1.0};
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("value%1").arg(i);
            ObjectInfo *o = c.object(name);
            *static_cast<float *>(o->writePointer) = float(ys[i]);
            o->receiveTime = at;
            c.objectReceiveEvent(name);
        }
        // Paint now and then over the last seconds, as values arriving over time would.
        if (k % (rateHz / 4) == 0 && t >= seconds - 14)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    c.chart()->grabFramebuffer();
    const bool saved = c.chartWindow()->grab().save(args.at(1));
    c.onDestroy();
    return saved ? 0 : 1;
}
