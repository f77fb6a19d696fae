#include "categorylog.h"
#include "chartcomponent.h"
#include "graphwidget.h"
#include "modulebaseqel.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

constexpr quint32 chartType = 0x80023203;

// Records what the framework is told about a component's objects.
class RecordingModule : public ModuleBaseQel
{
public:
    RecordingModule() : ModuleBaseQel(QStringLiteral("test"))
    {
        declareComponent(new ChartComponent(nullptr));
    }
    QStringList events;

protected:
    void objectUnbound(ComponentBase *, quint8 objectId) override
    {
        events << QStringLiteral("unbound %1").arg(objectId);
    }
    void componentLog(ComponentBase *, const QString &line) override { events << line; }
};

QStringList objectNames(const ComponentBase &c)
{
    QStringList out;
    for (const ObjectInfo *o : c.boundObjects())
        out << QStringLiteral("%1:%2").arg(o->objectId).arg(o->name);
    return out;
}

QString nameSetting(const ComponentBase &c, int i)
{
    return *static_cast<const QString *>(c.object(QStringLiteral("name%1").arg(i))->readPointer);
}

// The stored points of a graph as x, y, x, y, ...
QVector<float> storedXY(const GraphWidget &w, const QString &graph)
{
    QVector<float> out;
    for (const QPointF &p : w.storedPoints(graph))
        out << float(p.x()) << float(p.y());
    return out;
}

QVector<float> storedX(const GraphWidget &w, const QString &graph)
{
    QVector<float> out;
    for (const QPointF &p : w.storedPoints(graph))
        out << float(p.x());
    return out;
}

QPushButton *button(const ChartComponent &c, const char *name)
{
    return c.chartWindow()->findChild<QPushButton *>(QLatin1String(name));
}

QCheckBox *checkBox(const ChartComponent &c, const QString &name)
{
    return c.chartWindow()->findChild<QCheckBox *>(name);
}

} // namespace

class tst_ChartComponent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void objects();
    void channels();
    void addButtonStopsAtTen();
    void receiveTimes_data();
    void receiveTimes();
    void receiveTimeZero();
    void timeWindow_data();
    void timeWindow();
    void clearButton();
    void renames();
    void checkBoxes();
    void colourDialog_data();
    void colourDialog();
    void destroyDeletesWindow();
    void destroyedWhileColourDialogOpen();
    void nonFiniteValues();
    void togglesRepaint_data();
    void togglesRepaint();
    void closingMainWindowEndsProgram();
    void defaultColours();
    void menuEntries();
    void switchSettings_data();
    void switchSettings();
    void titleNamesInputs();
    void menuColour_data();
    void menuColour();
    void pauseKeepsStoring();
    void lookBackKeepsStoring();
    void wheelSetsLiveWidth();
    void overviewMovesTheView();
    void csvOfTheView();
    void csvRowsArePointsSent_data();
    void csvRowsArePointsSent();
    void csvKeepsNewestPerInput();
    void pictureSize();
    void unwritableFiles();
    void exportWhileValuesArrive_data();
    void exportWhileValuesArrive();
    void exportFromTheMenu();
    void exportFailureShown_data();
    void exportFailureShown();
    void exportOutlivesTheChart_data();
    void exportOutlivesTheChart();

private:
    // Feeds one value to input i with the given receive time.
    void feed(int i, float value, quint32 time);
    // Right-clicks the chart and returns the menu that pops up.
    QMenu *openMenu();
    QStringList menuTexts(QMenu *menu) const;
    QAction *menuAction(QMenu *menu, const char *name) const;

    std::unique_ptr<RecordingModule> module;
    quint16 id = 0;
    ChartComponent *chart = nullptr; // owned by module
};

void tst_ChartComponent::init()
{
    module = std::make_unique<RecordingModule>();
    id = module->createComponent(chartType, QStringLiteral("chart"));
    chart = qobject_cast<ChartComponent *>(module->component(id));
    QVERIFY(chart);
    QVERIFY(chart->chart());
    module->events.clear();
}

void tst_ChartComponent::cleanup()
{
    module.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_ChartComponent::feed(int i, float value, quint32 time)
{
    const QString name = QStringLiteral("value%1").arg(i);
    *static_cast<float *>(chart->object(name)->writePointer) = value;
    chart->object(name)->receiveTime = time;
    chart->objectReceiveEvent(name);
}

void tst_ChartComponent::objects()
{
    const ComponentBase *prototype = module->prototypes.value(chartType);
    QCOMPARE(objectNames(*prototype),
             QStringList({"0:channels", "1:enableLines", "2:enablePoints", "3:timeWindow",
                          "4:value0", "5:name0", "6:steps", "7:lanes"}));
    QCOMPARE(prototype->typeName, QStringLiteral("Chart"));
    QCOMPARE(prototype->icon, QStringLiteral(":/chart-line.svg"));
    QCOMPARE(nameSetting(*prototype, 0), QStringLiteral("Graph0"));

    const auto *channels = static_cast<QelObject<int> *>(prototype->object("channels"));
    QCOMPARE(channels->kind, ObjectInfo::Setting);
    QCOMPARE(*channels->minimum, 1);
    QCOMPARE(*channels->maximum, 10);
    QCOMPARE(*channels->defaultValue, 1);
    QCOMPARE(channels->description, QStringLiteral("Amount of graph inputs"));
    const auto *window = static_cast<QelObject<float> *>(prototype->object("timeWindow"));
    QCOMPARE(*window->minimum, 0.f);
    QVERIFY(!window->maximum);
    QCOMPARE(*window->defaultValue, 10.f);
    QCOMPARE(window->unit, QStringLiteral("s"));
    QCOMPARE(window->description, QStringLiteral("Time interval the graph is drawn within"));
    QCOMPARE(prototype->object("value0")->kind, ObjectInfo::Input);
    QCOMPARE(prototype->object("name0")->kind, ObjectInfo::Setting);
    QCOMPARE(prototype->object("value0")->metaMask, quint16(0x0100));
    const auto *steps = static_cast<QelObject<bool> *>(prototype->object("steps"));
    QCOMPARE(steps->kind, ObjectInfo::Setting);
    QCOMPARE(*steps->defaultValue, false);
    QVERIFY(!steps->description.isEmpty());
    const auto *lanes = static_cast<QelObject<bool> *>(prototype->object("lanes"));
    QCOMPARE(lanes->kind, ObjectInfo::Setting);
    QCOMPARE(*lanes->defaultValue, false);
    QVERIFY(!lanes->description.isEmpty());

    // The instance's chart has one graph per input, in the component's style.
    const GraphWidget *w = chart->chart();
    QCOMPARE(w->order(), QVector<QString>({"Graph0"}));
    QCOMPARE(w->graphList().value("Graph0").color, QColor(0, 125, 231, 255));
    QCOMPARE(w->graphList().value("Graph0").width, 3.f);
    QCOMPARE(w->bufferCapacity, 180000);
    QCOMPARE(w->drawLimit, 10000);
    QCOMPARE(w->xAxisLabel(), QString(QChar(0x0441)));
    QCOMPARE(w->font.pointSize(), 10);
    QCOMPARE(w->backgroundColor, QColor(Qt::transparent));
}

void tst_ChartComponent::channels()
{
    QVERIFY(module->receiveValue(id, "channels", QVariant(3)));
    QCOMPARE(module->events, QStringList({"diff = 2"}));
    QCOMPARE(objectNames(*chart).mid(4),
             QStringList({"4:value0", "5:name0", "6:steps", "7:lanes", "8:value1", "9:name1",
                          "10:value2", "11:name2"}));
    QCOMPARE(nameSetting(*chart, 1), QStringLiteral("Graph1"));
    QCOMPARE(nameSetting(*chart, 2), QStringLiteral("Graph2"));
    QCOMPARE(chart->chart()->order(), QVector<QString>({"Graph0", "Graph1", "Graph2"}));

    // The older inputs' objects follow their moved storage.
    QVERIFY(module->receiveValue(id, "value0", QVariant(1.5f)));
    QVERIFY(module->receiveValue(id, "name0", QVariant(QStringLiteral("first"))));
    QCOMPARE(chart->chart()->order().first(), QStringLiteral("first"));
    QCOMPARE(storedXY(*chart->chart(), "first").value(1), 1.5f);

    module->events.clear();
    QVERIFY(module->receiveValue(id, "channels", QVariant(1)));
    QCOMPARE(module->events,
             QStringList({"diff = -2", "unbound 10", "unbound 11", "unbound 8", "unbound 9"}));
    QCOMPARE(objectNames(*chart).mid(4),
             QStringList({"4:value0", "5:name0", "6:steps", "7:lanes"}));
    QCOMPARE(chart->chart()->order(), QVector<QString>({"first"}));
}

void tst_ChartComponent::addButtonStopsAtTen()
{
    QPushButton *add = button(*chart, "addButton");
    QVERIFY(add->isEnabled());
    QVERIFY(module->receiveValue(id, "channels", QVariant(9)));
    QSignalSpy sent(chart, &ComponentBase::objectSent);
    add->click();
    QVERIFY(chart->object("value9"));
    QCOMPARE(nameSetting(*chart, 9), QStringLiteral("Graph9"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toString(), QStringLiteral("channels"));
    QCOMPARE(*static_cast<const int *>(chart->object("channels")->readPointer), 10);
    QVERIFY(!add->isEnabled());

    add->click();
    QVERIFY(!chart->object("value10"));
    QCOMPARE(chart->chart()->order().size(), 10);
    QCOMPARE(sent.size(), 1);

    // Fewer inputs by the setting free the button again; ten by the setting lock it.
    QVERIFY(module->receiveValue(id, "channels", QVariant(4)));
    QVERIFY(add->isEnabled());
    QVERIFY(module->receiveValue(id, "channels", QVariant(10)));
    QVERIFY(!add->isEnabled());

    // Ten inputs before the window exists: the button starts disabled.
    ChartComponent full;
    *static_cast<int *>(full.object("channels")->writePointer) = 10;
    full.objectChangeEvent(QStringLiteral("channels"));
    full.onCreate();
    QVERIFY(!button(full, "addButton")->isEnabled());
    full.onDestroy();
}

void tst_ChartComponent::receiveTimes_data()
{
    QTest::addColumn<QVector<quint32>>("times");
    QTest::addColumn<QVector<float>>("xs");

    QTest::newRow("seconds since the first")
        << QVector<quint32>{5000, 5250, 7000} << QVector<float>{0, 0.25f, 2.0f};
    QTest::newRow("clock wraps") << QVector<quint32>{4294967000u, 300} << QVector<float>{0, 0.596f};
}

void tst_ChartComponent::receiveTimes()
{
    QFETCH(QVector<quint32>, times);
    QFETCH(QVector<float>, xs);

    for (quint32 t : times)
        feed(0, 1, t);
    QCOMPARE(storedX(*chart->chart(), "Graph0"), xs);
}

void tst_ChartComponent::receiveTimeZero()
{
    const quint32 now = ModuleBaseQel::clock();
    feed(0, 1, 0); // no receive time: the framework clock stands in
    feed(0, 1, now + 3000);
    const QVector<float> xs = storedX(*chart->chart(), "Graph0");
    QCOMPARE(xs.size(), 2);
    QCOMPARE(xs.at(0), 0.f);
    QVERIFY2(xs.at(1) > 2.9f && xs.at(1) <= 3.0f, qPrintable(QString::number(xs.at(1))));
}

void tst_ChartComponent::timeWindow_data()
{
    QTest::addColumn<float>("window");
    QTest::addColumn<QVector<int>>("times"); // ms after the first value
    QTest::addColumn<float>("minX");
    QTest::addColumn<float>("maxX");

    QTest::newRow("window 10 at x = 25") << 10.f << QVector<int>{0, 25000} << 15.f << 25.f;
    QTest::newRow("window 0 shows all") << 0.f << QVector<int>{0, 25000} << 0.f << 25.f;
    QTest::newRow("until x = 1, 0..1") << 10.f << QVector<int>{0, 500} << 0.f << 1.f;
}

void tst_ChartComponent::timeWindow()
{
    QFETCH(float, window);
    QFETCH(QVector<int>, times);
    QFETCH(float, minX);
    QFETCH(float, maxX);

    QVERIFY(module->receiveValue(id, "timeWindow", QVariant(window)));
    for (int t : times)
        feed(0, 0.5f, quint32(1000 + t));
    QCOMPARE(chart->chart()->minX, minX);
    QCOMPARE(chart->chart()->maxX, maxX);
}

void tst_ChartComponent::clearButton()
{
    feed(0, 4, 1000);
    feed(0, -3, 3000);
    button(*chart, "clearButton")->click();
    const GraphWidget *w = chart->chart();
    QVERIFY(w->storedPoints("Graph0").isEmpty());
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), QVector<float>(4, 0));

    feed(0, 2, 90000);
    QCOMPARE(storedX(*w, "Graph0"), QVector<float>({0}));
}

void tst_ChartComponent::renames()
{
    QVERIFY(module->receiveValue(id, "channels", QVariant(2)));
    // Onto the other graph's name: the chart refuses, the setting keeps the new name.
    QVERIFY(module->receiveValue(id, "name1", QVariant(QStringLiteral("Graph0"))));
    QCOMPARE(chart->chart()->order(), QVector<QString>({"Graph0", "Graph1"}));
    QCOMPARE(nameSetting(*chart, 1), QStringLiteral("Graph0"));
    feed(1, 7, 1000);
    QCOMPARE(storedXY(*chart->chart(), "Graph0"), QVector<float>({0, 7}));
    QVERIFY(chart->chart()->storedPoints("Graph1").isEmpty());

    QVERIFY(module->receiveValue(id, "name1", QVariant(QStringLiteral("speed"))));
    QCOMPARE(chart->chart()->order(), QVector<QString>({"Graph0", "speed"}));
}

void tst_ChartComponent::checkBoxes()
{
    // Settings before onCreate reach the boxes but not the chart.
    ChartComponent c;
    *static_cast<bool *>(c.object("enableLines")->writePointer) = false;
    c.objectChangeEvent("enableLines");
    c.onCreate();
    QCheckBox *lines = checkBox(c, "linesBox");
    QCheckBox *points = checkBox(c, "pointsBox");
    QVERIFY(lines && points);
    QVERIFY(!lines->isChecked());
    QVERIFY(points->isChecked());
    QVERIFY(c.chart()->drawLines);

    lines->toggle();
    QVERIFY(c.chart()->drawLines);
    lines->toggle();
    QVERIFY(!c.chart()->drawLines);
    QCOMPARE(*static_cast<const bool *>(c.object("enableLines")->readPointer), false);

    *static_cast<bool *>(c.object("enablePoints")->writePointer) = false;
    c.objectChangeEvent("enablePoints");
    QVERIFY(!c.chart()->drawPoints);
    QVERIFY(!points->isChecked());
    c.onDestroy();
}

void tst_ChartComponent::colourDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("chosen") << true << QColor(Qt::red);
    QTest::newRow("cancelled") << false << QColor(0, 125, 231, 255);
}

void tst_ChartComponent::colourDialog()
{
    QFETCH(bool, accept);
    QFETCH(QColor, colour);

    QVERIFY(module->receiveValue(id, "channels", QVariant(2)));
    bool answered = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answered = true;
        QCOMPARE(dialog->currentColor(), QColor(Qt::white));
        dialog->setCurrentColor(Qt::red);
        accept ? dialog->accept() : dialog->reject();
    });
    button(*chart, "colorButton")->click();
    QVERIFY(answered);
    QCOMPARE(chart->chart()->graphList().value("Graph0").color, colour);
    QCOMPARE(chart->chart()->graphList().value("Graph1").color, ChartComponent::defaultColor(1));
}

void tst_ChartComponent::destroyDeletesWindow()
{
    QPointer<QWidget> window = chart->chartWindow();
    QPointer<GraphWidget> w = chart->chart();
    QVERIFY(window->isVisible());
    QCOMPARE(w->window(), window.data());
    module->destroyComponent(id);
    QVERIFY(window); // scheduled, not gone yet
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!window);
    QVERIFY(!w);
}

void tst_ChartComponent::destroyedWhileColourDialogOpen()
{
    QPointer<ChartComponent> instance = chart;
    bool answered = false;
    QTimer::singleShot(0, this, [&] {
        QColorDialog *dialog = nullptr;
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            if (auto *d = qobject_cast<QColorDialog *>(w); d && d->isVisible())
                dialog = d;
        if (!dialog)
            return;
        // The platform drops the instance while the dialog is open.
        module->destroyComponent(id);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!instance);
        answered = true;
        dialog->setCurrentColor(Qt::red);
        dialog->accept();
    });
    // Its window goes with the instance, so the button is clicked through a guard.
    QPointer<QPushButton> colour = button(*chart, "colorButton");
    colour->click();
    QVERIFY(answered);
    QVERIFY(!instance);
    QVERIFY(!colour);
}

void tst_ChartComponent::nonFiniteValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QVERIFY(module->receiveValue(id, "channels", QVariant(2)));
    module->events.clear();

    feed(0, 1, 1000);
    feed(0, inf, 2000);
    feed(0, 3, 3000);
    feed(0, nan, 4000);
    feed(1, 5, 4500); // another input's value does not end the run
    feed(0, -inf, 5000);
    feed(0, nan, 6000);
    feed(0, -2, 7000);
    feed(1, nan, 8000);

    QCOMPARE(module->events,
             QStringList({"value0 received inf: values that are not finite are not plotted",
                          "value0 received nan: values that are not finite are not plotted",
                          "value1 received nan: values that are not finite are not plotted"}));
    QCOMPARE(storedXY(*chart->chart(), "Graph0"), QVector<float>({0, 1, 2, 3, 6, -2}));
    QCOMPARE(storedXY(*chart->chart(), "Graph1"), QVector<float>({3.5f, 5}));
    const GraphWidget *w = chart->chart();
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), QVector<float>({0, 6, -2, 5}));
}

void tst_ChartComponent::togglesRepaint_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("setting");

    QTest::newRow("lines box") << "linesBox"
                               << "";
    QTest::newRow("points box") << "pointsBox"
                                << "";
    QTest::newRow("enableLines") << ""
                                 << "enableLines";
    QTest::newRow("enablePoints") << ""
                                  << "enablePoints";
}

void tst_ChartComponent::togglesRepaint()
{
    QFETCH(QString, box);
    QFETCH(QString, setting);

    GraphWidget *w = chart->chart();
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    QTest::qWait(100);
    // Counts the chart's own paints (the window's compositions do not paint it).
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    w->installEventFilter(&counter);

    if (!box.isEmpty())
        checkBox(*chart, box)->toggle();
    else
        QVERIFY(module->receiveValue(id, setting, QVariant(false)));
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 2000);
    QVERIFY(!(w->drawLines && w->drawPoints));
}

void tst_ChartComponent::closingMainWindowEndsProgram()
{
    QWidget main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QVERIFY(chart->chartWindow()->isVisible());
    // The application quits on its last window only from within exec().
    QTimer::singleShot(0, &main, &QWidget::close);
    // The guard against a hang goes with this test: left pending, it would end whatever event
    // loop runs three seconds on, a later test's dialog included.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(3000);
    QCOMPARE(QApplication::exec(), 0);
}

QMenu *tst_ChartComponent::openMenu()
{
    GraphWidget *w = chart->chart();
    const QPoint at(w->width() / 2, w->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QCoreApplication::sendEvent(w, &event);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QStringList tst_ChartComponent::menuTexts(QMenu *menu) const
{
    QStringList out;
    const auto actions = menu->actions();
    for (const QAction *a : actions)
        out << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

QAction *tst_ChartComponent::menuAction(QMenu *menu, const char *name) const
{
    return menu->findChild<QAction *>(QLatin1String(name));
}

void tst_ChartComponent::defaultColours()
{
    QVERIFY(module->receiveValue(id, "channels", QVariant(10)));
    const GraphWidget *w = chart->chart();
    QCOMPARE(w->graphList().value("Graph0").color, QColor(0, 125, 231, 255));
    QSet<QRgb> colours;
    for (int i = 0; i < 10; ++i) {
        const QColor c = w->graphList().value(QStringLiteral("Graph%1").arg(i)).color;
        QCOMPARE(c, ChartComponent::defaultColor(i));
        QCOMPARE(c.alpha(), 255);
        colours.insert(c.rgb());
    }
    QCOMPARE(colours.size(), 10);
}

void tst_ChartComponent::menuEntries()
{
    QVERIFY(module->receiveValue(id, "channels", QVariant(2)));
    QVERIFY(module->receiveValue(id, "name1", QVariant(QStringLiteral("speed & turn"))));
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    QMenu *menu = openMenu();
    QVERIFY(menu);
    QVERIFY(menu->isVisible());
    // The name's '&' shows as itself, not as a shortcut mark.
    QCOMPARE(menuTexts(menu), QStringList({"Цвет «Graph0»…", "Цвет «speed && turn»…", "--", "Пауза",
                                           "Вернуться к текущим данным", "Вся история", "Ступеньки",
                                           "Дорожки", "Автомасштаб", "--", "Сохранить изображение…",
                                           "Экспорт CSV (всё)…", "Экспорт CSV (видимое)…"}));
    QVERIFY(!menuAction(menu, "liveAction")->isEnabled()); // live already
    QCOMPARE(menuAction(menu, "liveAction")->shortcut(), QKeySequence(Qt::Key_End));
    for (const char *name : {"stepsAction", "lanesAction", "autoscaleAction"}) {
        QVERIFY(menuAction(menu, name)->isCheckable());
        QVERIFY(!menuAction(menu, name)->isChecked());
    }
    menu->close();

    menuAction(menu, "autoscaleAction")->trigger();
    QVERIFY(chart->chart()->isAutoscaled());
    menuAction(menu, "pauseAction")->trigger();
    QVERIFY(chart->isPaused());
    menu = openMenu();
    QVERIFY(menu);
    QVERIFY(menuAction(menu, "autoscaleAction")->isChecked());
    QCOMPARE(menuAction(menu, "pauseAction")->text(), QStringLiteral("Продолжить"));
    QVERIFY(menuAction(menu, "liveAction")->isEnabled());
    menu->close();

    // Looking back, the entry that returns to live stands in for the pause.
    chart->chart()->lookAt(0, 0, 1, 1);
    menu = openMenu();
    QVERIFY(menu);
    QVERIFY(!menuAction(menu, "pauseAction"));
    menuAction(menu, "liveAction")->trigger();
    menu->close();
    QCOMPARE(chart->chart()->viewMode(), GraphWidget::Mode::Live);
}

void tst_ChartComponent::switchSettings_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("action");
    QTest::newRow("steps") << "steps"
                           << "stepsAction";
    QTest::newRow("lanes") << "lanes"
                           << "lanesAction";
}

void tst_ChartComponent::switchSettings()
{
    QFETCH(QString, setting);
    QFETCH(QString, action);
    auto on = [&](const GraphWidget *w) { return setting == "steps" ? w->steps : w->lanes; };

    // Given before the window exists, the setting takes effect from the start.
    ChartComponent c;
    *static_cast<bool *>(c.object(setting)->writePointer) = true;
    c.objectChangeEvent(setting);
    c.onCreate();
    QVERIFY(on(c.chart()));
    QVERIFY(QTest::qWaitForWindowExposed(c.chartWindow()));
    c.onDestroy();

    QVERIFY(!on(chart->chart()));
    QVERIFY(module->receiveValue(id, setting, QVariant(true)));
    QVERIFY(on(chart->chart()));
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    QMenu *menu = openMenu();
    QVERIFY(menu);
    QAction *entry = menuAction(menu, qPrintable(action));
    QVERIFY(entry->isChecked()); // the entry follows the setting
    menu->close();
    entry->trigger(); // and sets it
    QVERIFY(!on(chart->chart()));
    QCOMPARE(*static_cast<const bool *>(chart->object(setting)->readPointer), false);
}

void tst_ChartComponent::titleNamesInputs()
{
    QVERIFY(module->receiveValue(id, "channels", QVariant(3)));
    QVERIFY(module->receiveValue(id, "name0", QVariant(QStringLiteral("alpha"))));
    QVERIFY(module->receiveValue(id, "name1", QVariant(QStringLiteral("beta"))));
    QVERIFY(module->receiveValue(id, "name2", QVariant(QStringLiteral("alpha"))));
    const QString program = QGuiApplication::applicationDisplayName();
    QVERIFY(!program.isEmpty());
    // A name two inputs share is one graph, named once.
    QCOMPARE(chart->chartWindow()->windowTitle(), QStringLiteral("alpha, beta — ") + program);
    QVERIFY(module->receiveValue(id, "channels", QVariant(1)));
    QCOMPARE(chart->chartWindow()->windowTitle(), QStringLiteral("alpha — ") + program);
    chart->setPaused(true);
    QCOMPARE(chart->chartWindow()->windowTitle(),
             QStringLiteral("alpha — %1 — пауза").arg(program));
    QVERIFY(module->receiveValue(id, "name0", QVariant(QStringLiteral("gamma"))));
    QCOMPARE(chart->chartWindow()->windowTitle(),
             QStringLiteral("gamma — %1 — пауза").arg(program));
    chart->setPaused(false);
    QCOMPARE(chart->chartWindow()->windowTitle(), QStringLiteral("gamma — ") + program);
}

void tst_ChartComponent::menuColour_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("chosen") << true << QColor(Qt::red);
    QTest::newRow("cancelled") << false << ChartComponent::defaultColor(1);
}

void tst_ChartComponent::menuColour()
{
    QFETCH(bool, accept);
    QFETCH(QColor, colour);

    QVERIFY(module->receiveValue(id, "channels", QVariant(3)));
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    QMenu *menu = openMenu();
    QVERIFY(menu);
    QAction *action = menuAction(menu, "colorAction1");
    QVERIFY(action);
    menu->close();
    module->events.clear();
    bool answered = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answered = true;
        // It starts from the input's own colour.
        QCOMPARE(dialog->currentColor(), ChartComponent::defaultColor(1));
        dialog->setCurrentColor(Qt::red);
        accept ? dialog->accept() : dialog->reject();
    });
    action->trigger();
    QVERIFY(answered);
    const GraphWidget *w = chart->chart();
    QCOMPARE(w->graphList().value("Graph1").color, colour);
    QCOMPARE(w->graphList().value("Graph0").color, ChartComponent::defaultColor(0));
    QCOMPARE(w->graphList().value("Graph2").color, ChartComponent::defaultColor(2));
    // Colours are the chart's alone: no object changes or is sent.
    QVERIFY(module->events.isEmpty());
}

void tst_ChartComponent::pauseKeepsStoring()
{
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    const QString live = QStringLiteral("Graph0 — ") + QGuiApplication::applicationDisplayName();
    GraphWidget *w = chart->chart();
    for (int k = 0; k <= 20; ++k)
        feed(0, float(k), quint32(1000 + 1000 * k)); // x = 0 to 20 s
    QCOMPARE(w->minX, 10.f);

    chart->setPaused(true);
    QVERIFY(chart->chartWindow()->windowTitle().contains(QStringLiteral("пауза")));
    for (int k = 21; k <= 40; ++k)
        feed(0, float(k), quint32(1000 + 1000 * k));
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), QVector<float>({10, 20, 0, 20}));
    QCOMPARE(w->storedPoints("Graph0").size(), 41);

    chart->setPaused(false);
    QCOMPARE(chart->chartWindow()->windowTitle(), live);
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), QVector<float>({30, 40, 0, 40}));
    feed(0, 41, 42000);
    QCOMPARE(w->minX, 31.f);

    // Cleared while paused: the view shows the cleared chart, the new values are kept.
    chart->setPaused(true);
    button(*chart, "clearButton")->click();
    feed(0, 5, 50000);
    feed(0, 6, 53000);
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), QVector<float>(4, 0));
    QCOMPARE(w->storedPoints("Graph0"), QVector<QPointF>({{0, 5}, {3, 6}}));
    chart->setPaused(false);
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), QVector<float>({0, 3, 0, 6}));
}

void tst_ChartComponent::lookBackKeepsStoring()
{
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    const QString live = QStringLiteral("Graph0 — ") + QGuiApplication::applicationDisplayName();
    GraphWidget *w = chart->chart();
    for (int k = 0; k <= 20; ++k)
        feed(0, float(k % 5), quint32(1000 + 1000 * k)); // x = 0 to 20 s
    w->grabFramebuffer();
    QCOMPARE(w->minX, 10.f);

    // A panning key starts a look back.
    QTest::keyClick(w, Qt::Key_Left);
    QCOMPARE(chart->chartWindow()->windowTitle(), live + QStringLiteral(" — просмотр истории"));
    const QVector<float> looked{w->minX, w->maxX, w->minY, w->maxY};
    for (int k = 21; k <= 40; ++k)
        feed(0, 6.3f, quint32(1000 + 1000 * k));
    // The view stays; no object changed ("timeWindow" is what the live view shows).
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}), looked);
    QCOMPARE(*static_cast<const float *>(chart->object("timeWindow")->readPointer), 10.f);
    QCOMPARE(w->storedPoints("Graph0").size(), 41);

    // End: the newest window, where the points that came meanwhile are drawn.
    QTest::keyClick(w, Qt::Key_End);
    QCOMPARE(chart->chartWindow()->windowTitle(), live);
    QCOMPARE(QVector<float>({w->minX, w->maxX, w->minY, w->maxY}),
             QVector<float>({30, 40, 0, 6.3f}));
    w->grabFramebuffer();
    const QImage image = w->grabFramebuffer();
    const QColor blue = ChartComponent::defaultColor(0);
    int ink = 0;
    for (double x : {33.5, 37.5}) {
        const QPoint p = w->pixelOf(x, 6.3).toPoint();
        bool near = false;
        for (int dy = -1; dy <= 1; ++dy) {
            const QColor c = image.pixelColor(p + QPoint(0, dy));
            near =
                near || (qAbs(c.green() - blue.green()) < 30 && qAbs(c.blue() - blue.blue()) < 40);
        }
        ink += near;
    }
    QCOMPARE(ink, 2);

    // Cleared while looking back: live again, from x = 0.
    w->lookAt(0, 0, 5, 5);
    button(*chart, "clearButton")->click();
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);
    QCOMPARE(chart->chartWindow()->windowTitle(), live);
    feed(0, 1, 90000);
    QCOMPARE(storedX(*w, "Graph0"), QVector<float>({0}));
}

void tst_ChartComponent::wheelSetsLiveWidth()
{
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    GraphWidget *w = chart->chart();
    for (int k = 0; k <= 20; ++k)
        feed(0, float(k % 5), quint32(1000 + 1000 * k)); // x = 0 to 20 s
    w->grabFramebuffer();
    QCOMPARE(QVector<float>({w->minX, w->maxX}), QVector<float>({10, 20}));

    // Three notches in over the plot: the live window narrows to 10 * 0.8^3 s and follows.
    const QPoint at = w->pixelOf(12, 2).toPoint();
    QWheelEvent notches(at, w->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &notches);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);
    const float width = 10 * 0.8f * 0.8f * 0.8f;
    QVERIFY(qAbs(w->liveWidth() - width) < 1e-4);
    for (int k = 21; k <= 30; ++k) {
        feed(0, 1, quint32(1000 + 1000 * k));
        // The newest point at the right edge, the chosen width in view.
        QCOMPARE(w->maxX, float(k));
        QVERIFY(qAbs(w->maxX - w->minX - width) < 1e-4);
    }
    // The setting stays what it was; + widens the window again a notch.
    QCOMPARE(*static_cast<const float *>(chart->object("timeWindow")->readPointer), 10.f);
    QTest::keyClick(w, Qt::Key_Minus);
    QVERIFY(qAbs(w->liveWidth() - 10 * 0.8f * 0.8f) < 1e-4);
    QCOMPARE(w->maxX, 30.f);

    // The menu entry, enabled for a chosen width, gives back "timeWindow".
    QMenu *menu = openMenu();
    QVERIFY(menu);
    QVERIFY(menuAction(menu, "liveAction")->isEnabled());
    menuAction(menu, "liveAction")->trigger();
    menu->close();
    QCOMPARE(w->liveWidth(), 0.f);
    QCOMPARE(QVector<float>({w->minX, w->maxX}), QVector<float>({20, 30}));
    feed(0, 1, 32000);
    QCOMPARE(QVector<float>({w->minX, w->maxX}), QVector<float>({21, 31}));

    // A panning key goes to the look back; the width chosen before stays until back to live.
    QCoreApplication::sendEvent(w, &notches);
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::LookingBack);
    QTest::keyClick(w, Qt::Key_End);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);
    QCOMPARE(w->liveWidth(), 0.f);
    QCOMPARE(QVector<float>({w->minX, w->maxX}), QVector<float>({21, 31}));

    // A double click while following gives "timeWindow" back too.
    QCoreApplication::sendEvent(w, &notches);
    QVERIFY(w->liveWidth() > 0);
    w->grabFramebuffer();
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, w->pixelOf(28, 2).toPoint());
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);
    QCOMPARE(w->liveWidth(), 0.f);
    QCOMPARE(QVector<float>({w->minX, w->maxX}), QVector<float>({21, 31}));
}

void tst_ChartComponent::overviewMovesTheView()
{
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    GraphWidget *w = chart->chart();
    for (int k = 0; k <= 100; ++k)
        feed(0, float(k % 7), quint32(1000 + 1000 * k)); // x = 0 to 100 s
    w->grabFramebuffer();
    auto *overview = chart->chartWindow()->findChild<QWidget *>(QStringLiteral("overview"));
    auto *liveButton = w->findChild<QToolButton *>(QStringLiteral("liveButton"));
    QVERIFY(overview && liveButton);
    // Live: neither shows.
    QVERIFY(!overview->isVisible());
    QVERIFY(!liveButton->isVisible());

    // Home: the whole history, with the strip and the control.
    QTest::keyClick(w, Qt::Key_Home);
    QCOMPARE(w->viewMode(), GraphWidget::Mode::LookingBack);
    QVERIFY(w->minX < 0 && w->minX > -3 && w->maxX > 100 && w->maxX < 103);
    QTRY_VERIFY(overview->isVisible());
    QVERIFY(liveButton->isVisible());
    w->grabFramebuffer();

    // Narrower, then moved by a click at the strip's start and a drag to its middle.
    w->lookAt(40, 0, 50, 7);
    w->grabFramebuffer();
    QTest::qWait(50);
    QTest::mouseClick(overview, Qt::LeftButton, Qt::NoModifier, QPoint(1, overview->height() / 2));
    QVERIFY2(w->minX < 0 && w->minX > -1, qPrintable(QString::number(w->minX)));
    QVERIFY(qAbs(w->maxX - w->minX - 10) < 1e-3);
    QTest::mousePress(overview, Qt::LeftButton, Qt::NoModifier, QPoint(1, overview->height() / 2));
    const QPoint middle(overview->width() / 2, overview->height() / 2);
    QMouseEvent drag(QEvent::MouseMove, middle, overview->mapToGlobal(middle), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overview, &drag);
    QTest::mouseRelease(overview, Qt::LeftButton, Qt::NoModifier, middle);
    // The plot and the strip share their columns: the middle of the strip, about the middle
    // of the history.
    const double centre = (double(w->minX) + w->maxX) / 2;
    QVERIFY2(centre > 35 && centre < 65, qPrintable(QString::number(centre)));

    // The control on the plot returns to live, and both go.
    liveButton->click();
    QCOMPARE(w->viewMode(), GraphWidget::Mode::Live);
    QVERIFY(!overview->isVisible());
    QVERIFY(!liveButton->isVisible());
    QCOMPARE(QVector<float>({w->minX, w->maxX}), QVector<float>({90, 100}));
}

void tst_ChartComponent::csvOfTheView()
{
    QVERIFY(module->receiveValue(id, "channels", QVariant(3)));
    QVERIFY(module->receiveValue(id, "name2", QVariant(QStringLiteral("hidden"))));
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    for (int k = 0; k <= 40; ++k) {
        feed(0, float(k % 4), quint32(1000 + 250 * k)); // x = 0 to 10 s
        feed(1, 10, quint32(1000 + 250 * k + 100));
        feed(2, 1, quint32(1000 + 250 * k + 200));
    }
    GraphWidget *w = chart->chart();
    w->setGraphVisible(QStringLiteral("hidden"), false);
    // 2..4 s, values 0.5..2.5: Graph1 (10) lies above it, "hidden" is not shown.
    w->lookAt(2, 0.5f, 4, 2.5f);
    QStringList expected{"time_s,input,value"};
    for (int k = 8; k <= 16; ++k)
        if (k % 4 >= 1 && k % 4 <= 2)
            expected << QStringLiteral("%1,Graph0,%2").arg(0.25 * k, 0, 'f', 3).arg(k % 4);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("view.csv"));
    QVERIFY(chart->exportCsv(path, ChartComponent::CsvRows::InView));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split('\n'), expected + QStringList(""));
    // Everything is still everything.
    QVERIFY(chart->exportCsv(path));
    QFile all(path);
    QVERIFY(all.open(QIODevice::ReadOnly));
    QCOMPARE(all.readAll().count('\n'), 1 + 3 * 41);

    // In lanes each shown input is in view within its own band's range: all its values.
    QVERIFY(module->receiveValue(id, "lanes", QVariant(true)));
    w->grabFramebuffer();
    QCOMPARE(w->paintedLanes().size(), 2);
    QVERIFY(chart->exportCsv(path, ChartComponent::CsvRows::InView));
    QFile lanes(path);
    QVERIFY(lanes.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(lanes.readAll());
    QCOMPARE(text.count(QStringLiteral(",Graph0,")), 9);
    QCOMPARE(text.count(QStringLiteral(",Graph1,10\n")), 8);
    QVERIFY(!text.contains(QStringLiteral("hidden")));
}

void tst_ChartComponent::csvRowsArePointsSent_data()
{
    QTest::addColumn<bool>("painted"); // a paint between the values

    QTest::newRow("staged") << false;
    QTest::newRow("partly painted") << true;
}

void tst_ChartComponent::csvRowsArePointsSent()
{
    QFETCH(bool, painted);

    QVERIFY(module->receiveValue(id, "channels", QVariant(3)));
    QVERIFY(module->receiveValue(id, "name1", QVariant(QStringLiteral("a, \"b\""))));
    QVERIFY(module->receiveValue(id, "name2", QVariant(QStringLiteral("Graph0"))));
    QStringList expected0;
    QStringList expected1;
    const float values[] = {0.1f, -2.5f, 1e10f, 1.0f / 3, 7};
    for (int k = 0; k < 5; ++k) {
        feed(0, values[k], quint32(5000 + 250 * k));
        feed(1, float(k), quint32(5001 + 250 * k));
        if (painted && k == 2)
            chart->chart()->grabFramebuffer();
    }
    feed(2, 9, 7000); // "Graph0" too: its points go to the first input's graph
    const QStringList texts = {"0.1", "-2.5", "1e+10", "0.33333334", "7"};
    for (int k = 0; k < 5; ++k) {
        expected0 << QStringLiteral("%1,Graph0,%2").arg(0.25 * k, 0, 'f', 3).arg(texts[k]);
        expected1
            << QStringLiteral("%1,\"a, \"\"b\"\"\",%2").arg(0.25 * k + 0.001, 0, 'f', 3).arg(k);
    }
    expected0 << QStringLiteral("2.000,Graph0,9");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    QVERIFY(chart->exportCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines, QStringList({"time_s,input,value"}) + expected0 + expected1 + QStringList(""));
}

void tst_ChartComponent::csvKeepsNewestPerInput()
{
    QVERIFY(module->receiveValue(id, "channels", QVariant(2)));
    constexpr int sent = 180005;
    for (int k = 0; k < sent; ++k) {
        feed(0, float(k), quint32(1000 + 10 * k));
        if (k == 100000)
            chart->chart()->grabFramebuffer();
    }
    feed(1, 3, quint32(1000 + 10 * sent));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    QVERIFY(chart->exportCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 1 + 180000 + 1 + 1);
    QCOMPARE(lines.at(1), QByteArray("0.050,Graph0,5"));
    QCOMPARE(lines.at(180000), QByteArray("1800.040,Graph0,180004"));
    QCOMPARE(lines.at(180001), QByteArray("1800.050,Graph1,3"));
    for (int k = 1; k <= 180000; ++k) {
        const QList<QByteArray> fields = lines.at(k).split(',');
        QCOMPARE(fields.at(2).toInt(), k + 4);
        QVERIFY(qAbs(fields.at(0).toDouble() - 0.01 * (k + 4)) < 0.0015);
    }
}

void tst_ChartComponent::pictureSize()
{
    chart->chartWindow()->resize(640, 420);
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    feed(0, 1, 1000);
    feed(0, 2, 2000);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chart.png"));
    QVERIFY(chart->savePicture(path));
    QImage picture;
    QVERIFY(picture.load(path, "PNG"));
    const GraphWidget *w = chart->chart();
    QCOMPARE(picture.size(), w->size() * w->devicePixelRatioF());
    QVERIFY(w->width() > 300);
    // Drawn on the window's background, with the graph's colour in it.
    QCOMPARE(picture.pixelColor(w->width() / 2, 1), w->palette().color(QPalette::Window));
    bool blue = false;
    for (int y = 0; y < picture.height() && !blue; ++y)
        for (int x = 0; x < picture.width() && !blue; ++x)
            blue = picture.pixelColor(x, y) == ChartComponent::defaultColor(0);
    QVERIFY(blue);
}

void tst_ChartComponent::unwritableFiles()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/chart"));
    QVERIFY(!chart->savePicture(missing + ".png"));
    QVERIFY(!chart->exportCsv(missing + ".csv"));
    QCOMPARE(module->events.size(), 2);
    QVERIFY(module->events.at(0).startsWith(QStringLiteral("The picture could not be saved to ")));
    QVERIFY(module->events.at(1).startsWith(QStringLiteral("The data could not be exported to ")));
}

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_ChartComponent::exportWhileValuesArrive_data()
{
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("inView");

    QTest::newRow("csv of everything") << false << false;
    QTest::newRow("csv of the view") << false << true;
    QTest::newRow("picture") << true << false;
}

// The export writes the points (or the picture) as they were when it started, whole, off the
// window's thread, while values keep arriving and overwrite the oldest points of the rings.
void tst_ChartComponent::exportWhileValuesArrive()
{
    QFETCH(bool, picture);
    QFETCH(bool, inView);

    GraphWidget *w = chart->chart();
    // Inputs 1 to 9 get small rings, which the values that arrive meanwhile go round.
    constexpr int ring = 20000;
    w->bufferCapacity = ring;
    QVERIFY(module->receiveValue(id, "channels", QVariant(10)));
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    quint32 time = 1000;
    for (int k = 0; k < ring; ++k, time += 1)
        for (int i = 0; i < 10; ++i)
            feed(i, float(i + (k % 100) * 0.01), time);
    if (inView)
        w->lookAt(0, 3, 10, 7); // the oldest points, the first to go
    w->grabFramebuffer();

    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before"));
    const QString during = dir.filePath(QStringLiteral("during"));
    const ChartComponent::CsvRows rows =
        inView ? ChartComponent::CsvRows::InView : ChartComponent::CsvRows::Everything;
    QVERIFY(picture ? chart->savePicture(before) : chart->exportCsv(before, rows));
    QSignalSpy finished(chart->exporter(), &ChartExport::finished);
    QVERIFY(picture ? chart->startPictureSave(during) : chart->startCsvExport(during, rows));
    QVERIFY(chart->exporter()->isBusy());
    // One at a time.
    QVERIFY(!chart->startCsvExport(dir.filePath(QStringLiteral("second"))));
    QMenu *menu = openMenu();
    QVERIFY(menu);
    QVERIFY(!menuAction(menu, "csvAllAction")->isEnabled());
    QVERIFY(!menuAction(menu, "pictureAction")->isEnabled());
    menu->close();

    int arrived = 0;
    QElapsedTimer waited;
    waited.start();
    while (finished.isEmpty() && waited.elapsed() < 60000) {
        for (int i = 0; i < 10; ++i)
            feed(i, float(i + 0.5), time);
        ++time;
        ++arrived;
        QCoreApplication::processEvents();
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), during);
    QVERIFY(finished.at(0).at(1).toBool());
    QVERIFY(!chart->exporter()->isBusy());
    QVERIFY(!chart->chartWindow()->findChild<QProgressBar *>("exportBar")->isVisible());
    QVERIFY(arrived > 0);
    const QByteArray expected = fileBytes(before);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(fileBytes(during), expected);
    if (!picture) {
        // What arrived meanwhile is in the next export, not in that one.
        const QString after = dir.filePath(QStringLiteral("after"));
        QVERIFY(chart->exportCsv(after, ChartComponent::CsvRows::Everything));
        QVERIFY(fileBytes(after) != fileBytes(before) || inView);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    }
}

// Save in the file dialog: the dialog is gone and the window's thread free before the file is
// written.
void tst_ChartComponent::exportFromTheMenu()
{
    QVERIFY(QTest::qWaitForWindowExposed(chart->chartWindow()));
    for (int k = 0; k < 1000; ++k)
        feed(0, float(k), quint32(1000 + k));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("menu"));
    bool answered = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answered = true;
        dialog->selectFile(path);
        // Save, as a click does (QFileDialog's own accept is not public).
        static_cast<QDialog *>(dialog)->accept();
    });
    QSignalSpy finished(chart->exporter(), &ChartExport::finished);
    QMenu *menu = openMenu();
    QVERIFY(menu);
    menuAction(menu, "csvAllAction")->trigger();
    QVERIFY(answered);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(chart->exporter()->isBusy());
    QCOMPARE(chart->exporter()->runningPath(), path + ".csv");
    QVERIFY(finished.wait(30000));
    QVERIFY(finished.at(0).at(1).toBool());
    QCOMPARE(fileBytes(path + ".csv").count('\n'), 1 + 1000);
}

void tst_ChartComponent::exportFailureShown_data()
{
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");

    QTest::newRow("picture") << true << "The picture could not be saved to "
                             << "Сохранить изображение"
                             << "Не удалось сохранить ";
    QTest::newRow("csv") << false << "The data could not be exported to "
                         << "Экспорт CSV"
                         << "Не удалось записать ";
}

void tst_ChartComponent::exportFailureShown()
{
    QFETCH(bool, picture);
    QFETCH(QString, logged);
    QFETCH(QString, title);
    QFETCH(QString, shown);

    feed(0, 1, 1000);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/chart"));
    QSignalSpy finished(chart->exporter(), &ChartExport::finished);
    QVERIFY(picture ? chart->startPictureSave(path) : chart->startCsvExport(path));
    QString boxTitle;
    QString boxText;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxTitle = box->windowTitle();
            boxText = box->text();
            box->accept();
        }
    });
    answer.start(10);
    QVERIFY(finished.wait(30000));
    QTRY_VERIFY(!boxText.isEmpty());
    QVERIFY(!finished.at(0).at(1).toBool());
    QCOMPARE(module->events.size(), 1);
    QVERIFY2(module->events.at(0).startsWith(logged + path + ": "),
             qPrintable(module->events.at(0)));
    QCOMPARE(boxTitle, title);
    QCOMPARE(boxText, shown + path);
    QVERIFY(!QFileInfo::exists(path));
}

void tst_ChartComponent::exportOutlivesTheChart_data()
{
    QTest::addColumn<bool>("writable");

    QTest::newRow("written") << true;
    QTest::newRow("failed") << false;
}

// The platform may destroy the chart while its export runs: the file is still written from
// what was taken, and a failure, which nobody is left to show, is logged.
void tst_ChartComponent::exportOutlivesTheChart()
{
    QFETCH(bool, writable);

    QVERIFY(module->receiveValue(id, "channels", QVariant(3)));
    for (int k = 0; k < 50000; ++k)
        feed(k % 3, float(k), quint32(1000 + k));
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before.csv"));
    const QString path = writable ? dir.filePath(QStringLiteral("chart.csv"))
                                  : dir.filePath(QStringLiteral("no/such/folder/chart.csv"));
    QVERIFY(chart->exportCsv(before));
    CategoryLog log("visuals.charts.export");
    QVERIFY(chart->startCsvExport(path));
    module->destroyComponent(id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    chart = nullptr;
    // The worker's end, before reading what it logged.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    if (writable) {
        QCOMPARE(fileBytes(path), fileBytes(before));
        QVERIFY(log.lines.isEmpty());
    } else {
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.at(0).startsWith("The export to " + path + " failed: "),
                 qPrintable(log.lines.at(0)));
    }
}

QTEST_MAIN(tst_ChartComponent)
#include "tst_chartcomponent.moc"
