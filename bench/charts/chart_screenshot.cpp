// Feeds a chart component a few seconds of three sine waves, as the framework would, and
// saves its window: chart_screenshot <file.png> [--points] [--at <seconds>] [--menu]. With
// --at the waves run that long, so that the chart shows its last 10 s window at that time.
// With --menu the inputs are recoloured through the chart's context menu, a fourth input
// switches between 0 and 1 now and then, and the menu turns steps on. With --lookback three
// inputs run for an hour at 10 Hz, the view looks back at all of it, cursors A and B stand
// before and in the stop, and the pointer rests on the time line where the distance dropped.
#include "chartcomponent.h"
#include "graphwidget.h"

#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QtMath>

namespace {

void setValue(ChartComponent &c, const QString &object, const QVariant &v)
{
    ObjectInfo *o = c.object(object);
    if (v.userType() == QMetaType::QString)
        *static_cast<QString *>(o->writePointer) = v.toString();
    else if (v.userType() == QMetaType::Bool)
        *static_cast<bool *>(o->writePointer) = v.toBool();
    else
        *static_cast<int *>(o->writePointer) = v.toInt();
    c.objectReceiveEvent(object);
    c.objectChangeEvent(object);
}

// Right-clicks the chart and triggers the entry called text; a colour dialog it opens is
// answered with colour.
bool useMenu(ChartComponent &c, const QString &text, const QColor &colour = QColor())
{
    GraphWidget *w = c.chart();
    const QPoint at(w->width() / 2, w->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QCoreApplication::sendEvent(w, &event);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return false;
    QAction *found = nullptr;
    const auto actions = menu->actions();
    for (QAction *a : actions)
        if (a->text() == text)
            found = a;
    menu->close();
    if (!found)
        return false;
    QTimer::singleShot(0, [colour] {
        if (auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget())) {
            dialog->setCurrentColor(colour);
            dialog->accept();
        }
    });
    found->trigger();
    return true;
}

// An hour of a distance sensor, a speed and a temperature at 10 Hz, looked back at as a whole.
int lookBack(const QString &file)
{
    ChartComponent c;
    setValue(c, QStringLiteral("channels"), 3);
    setValue(c, QStringLiteral("enablePoints"), false);
    c.onCreate();
    setValue(c, QStringLiteral("name0"), QStringLiteral("distance"));
    setValue(c, QStringLiteral("name1"), QStringLiteral("speed"));
    setValue(c, QStringLiteral("name2"), QStringLiteral("temperature"));
    c.chartWindow()->resize(900, 520);
    c.chartWindow()->show();
    QCoreApplication::processEvents();
    const quint32 start = 10000;
    quint32 noise = 12345;
    auto jitter = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return double((noise >> 16) & 0x7fff) / 0x7fff - 0.5;
    };
    for (int k = 0; k <= 36000; ++k) {
        const double t = k / 10.0;
        // The robot met something at 47 minutes: its distance fell and it stood still.
        const bool stuck = t > 2820 && t < 2900;
        const double ys[3] = {stuck ? 4 + jitter() : 40 + 12 * std::sin(t / 90) + 3 * jitter(),
                              stuck ? 0 : 20 + 10 * std::sin(t / 400) + 6 * jitter(),
                              22 + 6 * t / 3600 + 0.4 * std::sin(t / 30) + 0.3 * jitter()};
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("value%1").arg(i);
            ObjectInfo *o = c.object(name);
            *static_cast<float *>(o->writePointer) = float(ys[i]);
            o->receiveTime = start + quint32(k * 100);
            c.objectReceiveEvent(name);
        }
        if (k % 600 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    GraphWidget *w = c.chart();
    w->grabFramebuffer();
    w->lookAt(0, w->minY, 3600, w->maxY);
    w->grabFramebuffer();
    const QPoint at = w->pixelOf(2860, w->minY).toPoint() - QPoint(0, w->height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    // Cursors A and B, before and in the stop: the distance's drop and how long it took.
    for (double t : {2700.0, 2860.0}) {
        const QPoint p = w->pixelOf(t, w->minY).toPoint() - QPoint(0, w->height() / 3);
        QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton,
                          Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton,
                            Qt::NoButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(w, &release);
    }
    QCoreApplication::processEvents();
    // The window, with the chart's own picture on the window's colour (as on screen) over the
    // chart: the window's grab leaves the chart's text and read-out under its graphs.
    w->backgroundColor = c.chartWindow()->palette().color(QPalette::Window);
    QPixmap shot = c.chartWindow()->grab();
    {
        QPainter painter(&shot);
        const QPoint chartAt = w->mapTo(c.chartWindow(), QPoint(0, 0));
        painter.drawImage(QRect(chartAt, w->size()), w->grabFramebuffer());
        // The chart's own controls over its picture.
        for (QWidget *child : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                child->render(&painter, chartAt + child->pos());
    }
    const bool saved = shot.save(file);
    c.onDestroy();
    return saved ? 0 : 1;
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
    const bool viaMenu = args.contains(QStringLiteral("--menu"));
    if (args.contains(QStringLiteral("--lookback")))
        return lookBack(args.at(1));
    const int inputs = viaMenu ? 4 : 3;

    ChartComponent c;
    setValue(c, QStringLiteral("channels"), inputs);
    c.onCreate();
    setValue(c, QStringLiteral("name0"), QStringLiteral("sin 0.3 Hz"));
    setValue(c, QStringLiteral("name1"), QStringLiteral("sin 1 Hz"));
    setValue(c, QStringLiteral("name2"), QStringLiteral("sin 2.5 Hz"));
    if (viaMenu)
        setValue(c, QStringLiteral("name3"), QStringLiteral("button"));
    if (!points) {
        setValue(c, QStringLiteral("enablePoints"), false);
    }
    c.chartWindow()->resize(900, 520);
    c.chartWindow()->setWindowTitle(QStringLiteral("Chart"));
    c.chartWindow()->show();
    QCoreApplication::processEvents();
    if (viaMenu) {
        const QColor colours[] = {QColor(120, 60, 200), QColor(230, 120, 0), QColor(0, 150, 110),
                                  QColor(210, 30, 60)};
        const QStringList names = {"sin 0.3 Hz", "sin 1 Hz", "sin 2.5 Hz", "button"};
        for (int i = 0; i < inputs; ++i)
            if (!useMenu(c, QStringLiteral("Цвет «%1»…").arg(names.at(i)), colours[i]))
                return 1;
        if (!useMenu(c, QStringLiteral("Ступеньки")))
            return 1;
    } else {
        // What "Изменить цвет" does for the first graph, in a colour that no other input has.
        c.chart()->setColorGraph(QStringLiteral("sin 0.3 Hz"), QColor(120, 60, 200));
    }

    const int rateHz = points ? 8 : 50;
    const quint32 start = 10000;
    for (int k = 0; k <= seconds * rateHz; ++k) {
        const double t = double(k) / rateHz;
        const quint32 at = start + quint32(qRound(t * 1000));
        // The button is held for a second every 3.5 s.
        const double ys[4] = {
            2.0 * std::sin(2 * M_PI * 0.3 * t), 1.0 * std::sin(2 * M_PI * 1.0 * t) + 0.5,
            0.5 * std::sin(2 * M_PI * 2.5 * t) - 1.0, std::fmod(t, 3.5) < 1.0 ? 3.0 : 2.5};
        for (int i = 0; i < inputs; ++i) {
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
