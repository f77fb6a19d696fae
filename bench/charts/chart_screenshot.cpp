// Feeds a chart component a few seconds of three sine waves, as the framework would, and
// saves its window: chart_screenshot <file.png> [--points] [--at <seconds>] [--menu]. With
// --at the waves run that long, so that the chart shows its last 10 s window at that time.
// With --menu the inputs are recoloured through the chart's context menu, a fourth input
// switches between 0 and 1 now and then, and the menu turns steps on.
#include "chartcomponent.h"
#include "graphwidget.h"

#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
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
