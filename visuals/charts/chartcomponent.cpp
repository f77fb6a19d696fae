#include "chartcomponent.h"

#include "chartoverview.h"
#include "graphwidget.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr float graphWidth = 3.0f;
// One colour per input, told apart at a glance and by most colour-blind eyes: the first is
// the chart's blue, the others a qualitative palette of ten (Tableau 10) without its blue.
const QRgb palette[] = {qRgb(0, 125, 231),   qRgb(255, 127, 14),  qRgb(44, 160, 44),
                        qRgb(214, 39, 40),   qRgb(148, 103, 189), qRgb(140, 86, 75),
                        qRgb(227, 119, 194), qRgb(127, 127, 127), qRgb(188, 189, 34),
                        qRgb(23, 190, 207)};
// The "channels" setting's maximum; every input costs a GPU ring of 1.44 MB once drawn.
constexpr int maxChannels = 10;

QString valueName(int i)
{
    return QStringLiteral("value") + QString::number(i);
}

QString nameName(int i)
{
    return QStringLiteral("name") + QString::number(i);
}

} // namespace

ChartComponent::ChartComponent(QObject *parent)
    : ComponentBase(parent), exports(new ChartExport(this))
{
    connect(exports, &ChartExport::finished, this, &ChartComponent::exportFinished);

    auto *channelsObject =
        new QelObject<int>(QStringLiteral("channels"), &channels, ObjectInfo::Setting);
    bindObject(*channelsObject);
    channelsObject->setMinimum(1);
    channelsObject->setMaximum(maxChannels);
    channelsObject->setDefault(1);
    channelsObject->setDescription(QStringLiteral("Amount of graph inputs"));

    bindObject(
        *new QelObject<bool>(QStringLiteral("enableLines"), &enableLines, ObjectInfo::Setting));
    bindObject(
        *new QelObject<bool>(QStringLiteral("enablePoints"), &enablePoints, ObjectInfo::Setting));

    auto *windowObject =
        new QelObject<float>(QStringLiteral("timeWindow"), &timeWindow, ObjectInfo::Setting);
    bindObject(*windowObject);
    windowObject->setMinimum(0.0f);
    windowObject->setDefault(10.0f);
    windowObject->setUnit(QStringLiteral("s"));
    windowObject->setDescription(QStringLiteral("Time interval the graph is drawn within"));

    addGraph();

    auto *stepsObject = new QelObject<bool>(QStringLiteral("steps"), &steps, ObjectInfo::Setting);
    bindObject(*stepsObject);
    stepsObject->setDefault(false);
    stepsObject->setDescription(
        QStringLiteral("lines as steps: each value held until the next one"));

    auto *lanesObject = new QelObject<bool>(QStringLiteral("lanes"), &lanes, ObjectInfo::Setting);
    bindObject(*lanesObject);
    lanesObject->setDefault(false);
    lanesObject->setDescription(
        QStringLiteral("every input in a band of its own, with its own value range"));

    typeName = QStringLiteral("Chart");
    typeId = 0x80023203;
    setIcon(QStringLiteral(":/chart-line.svg"));
}

// The bound objects belong to the framework, the window goes by onDestroy.
ChartComponent::~ChartComponent() = default;

void ChartComponent::addGraph()
{
    const int i = values.size();
    const QString name = QStringLiteral("Graph") + QString::number(i);
    values.append(0.0f);
    names.append(name);
    valueNames.append(valueName(i));
    nonFiniteRun.append(false);

    // The arrays may have moved: the objects of the older inputs follow them.
    for (int k = 0; k < i; ++k) {
        rebindObject<float>(valueNames.at(k), &values[k]);
        rebindObject<QString>(nameName(k), &names[k]);
    }

    auto *valueObject = new QelObject<float>(valueNames.at(i), &values[i], ObjectInfo::Input);
    bindObject(*valueObject);
    valueObjects.append(valueObject);
    bindObject(*new QelObject<QString>(nameName(i), &names[i], ObjectInfo::Setting));

    if (graphWidget)
        graphWidget->addGraph(name, defaultColor(i), graphWidth);
    updateTitle();
}

QColor ChartComponent::defaultColor(int i)
{
    constexpr int n = int(sizeof(palette) / sizeof(palette[0]));
    return QColor(palette[((i % n) + n) % n]);
}

void ChartComponent::removeGraph()
{
    if (values.isEmpty())
        return;
    const int i = values.size() - 1;
    if (graphWidget)
        graphWidget->removeGraph(names.at(i));
    deleteObject(valueNames.at(i));
    deleteObject(nameName(i));
    values.removeLast();
    names.removeLast();
    valueNames.removeLast();
    valueObjects.removeLast();
    nonFiniteRun.removeLast();
    updateTitle();
}

void ChartComponent::updateGraph()
{
    GraphWidget *chart = graphWidget;
    if (!chart)
        return;
    // A paused view stays put; resuming scrolls it to the newest window. A look back is
    // painted again only when the new point may show in it.
    if (chart->viewMode() == GraphWidget::Mode::LookingBack) {
        if (currentX >= chart->minX && currentX <= chart->maxX)
            chart->requestRepaint();
        return;
    }
    if (chart->isPaused())
        return;
    // A width chosen with the wheel keeps the newest point at the right edge; "timeWindow"
    // is back once the view returns to live.
    if (chart->liveWidth() > 0)
        chart->minX = currentX - chart->liveWidth();
    else if (timeWindow == 0.0f)
        chart->minX = 0.0f;
    else if (currentX > timeWindow)
        chart->minX = currentX - timeWindow;
    chart->requestRepaint();
}

void ChartComponent::onCreate()
{
    graphWidget = new GraphWidget;
    graphWidget->setAttribute(Qt::WA_AlwaysStackOnTop, true);
    graphWidget->setMinimumSize(300, 100);
    graphWidget->backgroundColor = Qt::transparent;
    graphWidget->update();

    graphWidget->bufferCapacity = 180000;
    graphWidget->drawLimit = 10000;
    graphWidget->autoBounds = true;
    graphWidget->setXlabel(QStringLiteral("с"));
    QFont labelFont;
    labelFont.setPointSize(10);
    graphWidget->font = labelFont;
    for (int i = 0; i < names.size(); ++i)
        graphWidget->addGraph(names.at(i), defaultColor(i), graphWidth);
    graphWidget->steps = steps;
    graphWidget->lanes = lanes;
    graphWidget->interactive = true;
    connect(graphWidget, &GraphWidget::viewChanged, this, &ChartComponent::viewChanged);
    graphWidget->setContextMenuPolicy(Qt::CustomContextMenu);

    window = new QWidget;

    // Checked before connecting: the chart keeps drawing both until a toggle or a setting.
    linesBox = new QCheckBox(QStringLiteral("Отображать линии"), window);
    linesBox->setObjectName(QStringLiteral("linesBox"));
    linesBox->setChecked(enableLines);
    connect(linesBox, &QCheckBox::toggled, this, [this](bool on) {
        if (graphWidget) {
            graphWidget->drawLines = on;
            graphWidget->update();
        }
        enableLines = on;
    });

    pointsBox = new QCheckBox(QStringLiteral("Отображать точки"), window);
    pointsBox->setObjectName(QStringLiteral("pointsBox"));
    pointsBox->setChecked(enablePoints);
    connect(pointsBox, &QCheckBox::toggled, this, [this](bool on) {
        if (graphWidget) {
            graphWidget->drawPoints = on;
            graphWidget->update();
        }
        enablePoints = on;
    });

    auto *clearButton = new QPushButton(QStringLiteral("Очистить график"), window);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(clearButton, &QPushButton::clicked, this, [this] {
        if (!graphWidget)
            return;
        // A look back at what is cleared shows nothing: the chart starts live again, in
        // "timeWindow".
        if (graphWidget->viewMode() == GraphWidget::Mode::LookingBack ||
            graphWidget->liveWidth() > 0)
            graphWidget->returnToLive();
        graphWidget->clear();
        graphWidget->setBounds(0, 0, 0, 0);
        startTime = 0;
        graphWidget->update();
    });

    auto *colorButton = new QPushButton(QStringLiteral("Изменить цвет"), window);
    colorButton->setObjectName(QStringLiteral("colorButton"));
    connect(colorButton, &QPushButton::clicked, this, [this] {
        // The dialog runs an event loop of its own, in which the platform may destroy this
        // instance (DestroyInstance, or a dropped connection).
        const QPointer<ChartComponent> self(this);
        const QColor color = QColorDialog::getColor(Qt::white, nullptr, QString(),
                                                    QColorDialog::ColorDialogOptions());
        if (!self)
            return;
        // A cancelled dialog answers with an invalid colour: the graph keeps its own.
        if (color.isValid() && graphWidget)
            graphWidget->setColorGraph(names.value(0), color);
    });

    addButton = new QPushButton(QStringLiteral("Добавить график"));
    addButton->setObjectName(QStringLiteral("addButton"));
    connect(addButton, &QPushButton::clicked, this, [this] {
        if (values.size() >= maxChannels)
            return;
        addGraph();
        channels = values.size();
        sendObject(QStringLiteral("channels"));
        updateAddButton();
    });
    updateAddButton();

    auto *controls = new QHBoxLayout;
    controls->addWidget(linesBox);
    controls->addWidget(pointsBox);
    controls->addWidget(clearButton);
    controls->addWidget(colorButton);
    controls->addWidget(addButton);
    // A line of its own under the controls, which leave no room for it, shown only while an
    // export takes a while.
    exportBar = new QProgressBar(window);
    exportBar->setObjectName(QStringLiteral("exportBar"));
    exports->setProgressBar(exportBar);
    overview = new ChartOverview(graphWidget, window);
    overview->hide();
    auto *layout = new QVBoxLayout;
    layout->addWidget(graphWidget);
    layout->addWidget(overview);
    layout->addLayout(controls);
    layout->addWidget(exportBar);
    window->setLayout(layout);
    // The platform opens and closes this window; closing the program's own window still ends
    // the program while it is open.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    menu = new QMenu(window);
    connect(graphWidget, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QMenu *m = contextMenu())
            m->popup(graphWidget->mapToGlobal(pos));
    });
    updateTitle();
    window->show();
}

QMenu *ChartComponent::contextMenu()
{
    if (!menu || !graphWidget)
        return nullptr;
    menu->clear();
    for (int i = 0; i < names.size(); ++i) {
        // A name's own '&' is no shortcut mark.
        QString name = names.at(i);
        name.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction *colour = menu->addAction(QStringLiteral("Цвет «%1»…").arg(name));
        colour->setObjectName(QStringLiteral("colorAction") + QString::number(i));
        connect(colour, &QAction::triggered, this, [this, i] { chooseColor(i); });
    }
    menu->addSeparator();
    const GraphWidget::Mode mode = graphWidget->viewMode();
    if (mode != GraphWidget::Mode::LookingBack) {
        const bool paused = mode == GraphWidget::Mode::Paused;
        QAction *pause =
            menu->addAction(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
        pause->setObjectName(QStringLiteral("pauseAction"));
        connect(pause, &QAction::triggered, this, [this, paused] { setPaused(!paused); });
    }
    QAction *live = menu->addAction(QStringLiteral("Вернуться к текущим данным"));
    live->setObjectName(QStringLiteral("liveAction"));
    live->setShortcut(QKeySequence(Qt::Key_End));
    live->setEnabled(mode != GraphWidget::Mode::Live || graphWidget->liveWidth() > 0);
    connect(live, &QAction::triggered, this, &ChartComponent::returnToLive);
    QAction *all = menu->addAction(QStringLiteral("Вся история"));
    all->setObjectName(QStringLiteral("historyAction"));
    all->setShortcut(QKeySequence(Qt::Key_Home));
    connect(all, &QAction::triggered, this, [this] {
        if (graphWidget)
            graphWidget->fitHistory();
    });
    QAction *stepsAction = menu->addAction(QStringLiteral("Ступеньки"));
    stepsAction->setObjectName(QStringLiteral("stepsAction"));
    stepsAction->setCheckable(true);
    stepsAction->setChecked(graphWidget->steps);
    connect(stepsAction, &QAction::toggled, this, [this](bool on) {
        steps = on;
        if (graphWidget) {
            graphWidget->steps = on;
            graphWidget->update();
        }
    });
    QAction *lanesAction = menu->addAction(QStringLiteral("Дорожки"));
    lanesAction->setObjectName(QStringLiteral("lanesAction"));
    lanesAction->setCheckable(true);
    lanesAction->setChecked(graphWidget->lanes);
    connect(lanesAction, &QAction::toggled, this, [this](bool on) {
        lanes = on;
        if (graphWidget) {
            graphWidget->lanes = on;
            graphWidget->update();
        }
    });
    QAction *autoscale = menu->addAction(QStringLiteral("Автомасштаб"));
    autoscale->setObjectName(QStringLiteral("autoscaleAction"));
    autoscale->setCheckable(true);
    autoscale->setChecked(graphWidget->isAutoscaled());
    connect(autoscale, &QAction::toggled, this, [this](bool on) {
        if (graphWidget)
            graphWidget->setAutoscale(on);
    });
    menu->addSeparator();
    // One export at a time: the window shows its progress.
    const bool idle = !exports->isBusy();
    QAction *picture = menu->addAction(QStringLiteral("Сохранить изображение…"));
    picture->setObjectName(QStringLiteral("pictureAction"));
    picture->setEnabled(idle);
    connect(picture, &QAction::triggered, this, &ChartComponent::askPicturePath);
    QAction *csvAll = menu->addAction(QStringLiteral("Экспорт CSV (всё)…"));
    csvAll->setObjectName(QStringLiteral("csvAllAction"));
    csvAll->setEnabled(idle);
    connect(csvAll, &QAction::triggered, this, [this] { askCsvPath(CsvRows::Everything); });
    QAction *csvView = menu->addAction(QStringLiteral("Экспорт CSV (видимое)…"));
    csvView->setObjectName(QStringLiteral("csvViewAction"));
    csvView->setEnabled(idle);
    connect(csvView, &QAction::triggered, this, [this] { askCsvPath(CsvRows::InView); });
    return menu;
}

void ChartComponent::chooseColor(int i)
{
    if (!graphWidget || i < 0 || i >= names.size())
        return;
    const QColor current = graphWidget->graphList().value(names.at(i)).color;
    // The dialog runs an event loop of its own, in which the instance may go or its inputs
    // change.
    const QPointer<ChartComponent> self(this);
    const QColor color = QColorDialog::getColor(current.isValid() ? current : Qt::white, nullptr,
                                                QString(), QColorDialog::ColorDialogOptions());
    if (!self || !color.isValid() || !graphWidget || i >= names.size())
        return;
    graphWidget->setColorGraph(names.at(i), color);
    graphWidget->update();
}

void ChartComponent::setPaused(bool on)
{
    if (graphWidget)
        graphWidget->setPaused(on);
}

void ChartComponent::returnToLive()
{
    if (graphWidget)
        graphWidget->returnToLive();
}

void ChartComponent::viewChanged()
{
    if (!graphWidget || !window)
        return;
    updateTitle();
    const bool live = graphWidget->viewMode() == GraphWidget::Mode::Live;
    if (overview)
        overview->setVisible(!live);
    if (live)
        updateGraph();
}

void ChartComponent::updateTitle()
{
    if (!window)
        return;
    QStringList inputs;
    for (const QString &name : qAsConst(names))
        if (!inputs.contains(name))
            inputs << name;
    QString title = inputs.join(QStringLiteral(", "));
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty())
        title += (title.isEmpty() ? QString() : QStringLiteral(" — ")) + program;
    const GraphWidget::Mode mode = graphWidget ? graphWidget->viewMode() : GraphWidget::Mode::Live;
    if (mode == GraphWidget::Mode::Paused)
        title += QStringLiteral(" — пауза");
    else if (mode == GraphWidget::Mode::LookingBack)
        title += QStringLiteral(" — просмотр истории");
    window->setWindowTitle(title);
}

bool ChartComponent::isPaused() const
{
    return graphWidget && graphWidget->isPaused();
}

QImage ChartComponent::picture() const
{
    if (!graphWidget)
        return QImage();
    // Through the window, which puts the chart's transparent background on its own, as the
    // screen shows it.
    QWidget *parent = graphWidget->parentWidget();
    const QPixmap grabbed =
        parent ? parent->grab(QRect(graphWidget->mapTo(parent, QPoint(0, 0)), graphWidget->size()))
               : graphWidget->grab();
    return grabbed.toImage();
}

bool ChartComponent::savePicture(const QString &path)
{
    if (!graphWidget)
        return false;
    ChartExportProgress progress;
    QString error;
    if (!ChartExport::write(path, chart::pngWriter(picture()), progress, &error)) {
        log(QStringLiteral("The picture could not be saved to %1: %2").arg(path, error));
        return false;
    }
    return true;
}

bool ChartComponent::exportCsv(const QString &path, CsvRows rows)
{
    if (!graphWidget)
        return false;
    const ChartCsv csv(*graphWidget, names, rows);
    ChartExportProgress progress;
    QString error;
    const auto writer = [&csv](QIODevice &out, ChartExportProgress &p) {
        return csv.write(out, p);
    };
    if (!ChartExport::write(path, writer, progress, &error)) {
        log(QStringLiteral("The data could not be exported to %1: %2").arg(path, error));
        return false;
    }
    return true;
}

bool ChartComponent::startPictureSave(const QString &path)
{
    if (!graphWidget || exports->isBusy())
        return false;
    exportingPicture = true;
    // The picture is made here, on the window's thread; encoding and writing it are not.
    return exports->start(path, chart::pngWriter(picture()), 0,
                          QStringLiteral("Сохранение изображения…"));
}

bool ChartComponent::startCsvExport(const QString &path, CsvRows rows)
{
    if (!graphWidget || exports->isBusy())
        return false;
    exportingPicture = false;
    auto csv = std::make_shared<const ChartCsv>(*graphWidget, names, rows);
    const qint64 total = csv->rows();
    return exports->start(
        path, [csv](QIODevice &out, ChartExportProgress &p) { return csv->write(out, p); }, total,
        QStringLiteral("Экспорт CSV: %p%"));
}

void ChartComponent::exportFinished(const QString &path, bool ok, const QString &error)
{
    if (ok)
        return;
    if (exportingPicture)
        log(QStringLiteral("The picture could not be saved to %1: %2").arg(path, error));
    else
        log(QStringLiteral("The data could not be exported to %1: %2").arg(path, error));
    if (window)
        QMessageBox::warning(window,
                             exportingPicture ? QStringLiteral("Сохранить изображение")
                                              : QStringLiteral("Экспорт CSV"),
                             (exportingPicture ? QStringLiteral("Не удалось сохранить %1")
                                               : QStringLiteral("Не удалось записать %1"))
                                 .arg(path));
}

void ChartComponent::askPicturePath()
{
    const QPointer<ChartComponent> self(this);
    QString path =
        QFileDialog::getSaveFileName(window, QStringLiteral("Сохранить изображение"),
                                     QStringLiteral("chart.png"), QStringLiteral("PNG (*.png)"));
    if (!self || path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    startPictureSave(path);
}

void ChartComponent::askCsvPath(CsvRows rows)
{
    const QPointer<ChartComponent> self(this);
    QString path = QFileDialog::getSaveFileName(
        window, QStringLiteral("Экспорт CSV"),
        rows == CsvRows::InView ? QStringLiteral("chart-view.csv") : QStringLiteral("chart.csv"),
        QStringLiteral("CSV (*.csv)"));
    if (!self || path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    startCsvExport(path, rows);
}

void ChartComponent::onDestroy()
{
    if (window)
        window->deleteLater();
}

void ChartComponent::objectReceiveEvent(QString name)
{
    const int i = inputIndex(name);
    if (i >= 0) {
        quint32 t = valueObjects.at(i)->receiveTime;
        if (t == 0)
            t = timestamp();
        quint32 ms = 0;
        if (startTime == 0)
            startTime = t;
        else
            ms = quint32(t - startTime);
        currentX = float(float(ms) * 0.001);
        const float y = values.at(i);
        if (!std::isfinite(y)) {
            if (!nonFiniteRun.at(i))
                log(QStringLiteral("%1 received %2: values that are not finite are not plotted")
                        .arg(valueNames.at(i))
                        .arg(double(y)));
            nonFiniteRun[i] = true;
        } else {
            nonFiniteRun[i] = false;
            // The chart gets x to the millisecond, which a float no longer holds after hours.
            if (GraphWidget *chart = graphWidget)
                chart->addPoint(names.at(i), ms * 0.001, y);
        }
    }
    updateGraph();
}

void ChartComponent::updateAddButton()
{
    if (addButton)
        addButton->setEnabled(values.size() < maxChannels);
}

int ChartComponent::inputIndex(const QString &name) const
{
    // Read the number after "value", then compare once with that input's name.
    constexpr int prefix = 5;
    if (name.size() <= prefix || !name.startsWith(QLatin1String("value")))
        return -1;
    int i = 0;
    for (int k = prefix; k < name.size(); ++k) {
        const ushort c = name.at(k).unicode();
        if (c < '0' || c > '9' || i > 100000)
            return -1;
        i = 10 * i + (c - '0');
    }
    return i < valueNames.size() && name == valueNames.at(i) ? i : -1;
}

void ChartComponent::objectChangeEvent(QString name)
{
    if (name == QLatin1String("channels")) {
        const int diff = channels - values.size();
        log(QStringLiteral("diff = ") + QString::number(diff));
        if (diff < 0) {
            for (int k = 0; k < -diff; ++k)
                removeGraph();
        } else {
            for (int k = 0; k < diff; ++k)
                addGraph();
        }
        updateAddButton();
    } else if (name == QLatin1String("enablePoints")) {
        if (graphWidget) {
            graphWidget->drawPoints = enablePoints;
            pointsBox->setChecked(enablePoints);
            graphWidget->update();
        }
    } else if (name == QLatin1String("enableLines")) {
        if (graphWidget) {
            graphWidget->drawLines = enableLines;
            linesBox->setChecked(enableLines);
            graphWidget->update();
        }
    } else if (name == QLatin1String("steps")) {
        if (graphWidget) {
            graphWidget->steps = steps;
            graphWidget->update();
        }
    } else if (name == QLatin1String("lanes")) {
        if (graphWidget) {
            graphWidget->lanes = lanes;
            graphWidget->update();
        }
    } else {
        for (int i = 0; i < names.size(); ++i) {
            if (name == nameName(i)) {
                if (graphWidget)
                    graphWidget->renameGraph(i, names.at(i));
                updateTitle();
                break;
            }
        }
    }
}
