#include "chartcomponent.h"

#include "graphwidget.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor graphColor(0, 125, 231, 255);
constexpr float graphWidth = 3.0f;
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

ChartComponent::ChartComponent(QObject *parent) : ComponentBase(parent)
{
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
        graphWidget->addGraph(name, graphColor, graphWidth);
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
}

void ChartComponent::updateGraph()
{
    GraphWidget *chart = graphWidget;
    if (!chart)
        return;
    if (timeWindow == 0.0f)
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
    for (const QString &name : qAsConst(names))
        graphWidget->addGraph(name, graphColor, graphWidth);

    window = new QWidget;

    // Checked before connecting: the chart keeps drawing both until a toggle or a setting.
    linesBox = new QCheckBox(QStringLiteral("Отображать линии"), window);
    linesBox->setChecked(enableLines);
    connect(linesBox, &QCheckBox::toggled, this, [this](bool on) {
        if (graphWidget) {
            graphWidget->drawLines = on;
            graphWidget->update();
        }
        enableLines = on;
    });

    pointsBox = new QCheckBox(QStringLiteral("Отображать точки"), window);
    pointsBox->setChecked(enablePoints);
    connect(pointsBox, &QCheckBox::toggled, this, [this](bool on) {
        if (graphWidget) {
            graphWidget->drawPoints = on;
            graphWidget->update();
        }
        enablePoints = on;
    });

    auto *clearButton = new QPushButton(QStringLiteral("Очистить график"), window);
    connect(clearButton, &QPushButton::clicked, this, [this] {
        if (!graphWidget)
            return;
        graphWidget->clear();
        graphWidget->setBounds(0, 0, 0, 0);
        startTime = 0;
        graphWidget->update();
    });

    auto *colorButton = new QPushButton(QStringLiteral("Изменить цвет"), window);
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
    auto *layout = new QVBoxLayout;
    layout->addWidget(graphWidget);
    layout->addLayout(controls);
    window->setLayout(layout);
    // The platform opens and closes this window; closing the program's own window still ends
    // the program while it is open.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->show();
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
    } else {
        for (int i = 0; i < names.size(); ++i) {
            if (name == nameName(i)) {
                if (graphWidget)
                    graphWidget->renameGraph(i, names.at(i));
                break;
            }
        }
    }
}
