#include "graphwidget.h"

#include "chartaxis.h"
#include "chartring.h"
#include "chartthinning.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <QVector4D>

#include <algorithm>
#include <cstring>

#ifndef GL_MULTISAMPLE
#define GL_MULTISAMPLE 0x809D
#endif
#ifndef GL_PROGRAM_POINT_SIZE
#define GL_PROGRAM_POINT_SIZE 0x8642
#endif

Q_LOGGING_CATEGORY(lcGraphWidget, "visuals.charts")

namespace {

const char *const vertexSource = R"(attribute highp vec4 vertex;
uniform mediump mat4 matrix;
uniform mediump vec4 lineColor;
uniform mediump float minX;
varying mediump vec4 color;
void main()
{
    color = vertex.x < minX ? vec4(0.0, 0.0, 0.0, 0.0) : lineColor;
    gl_Position = matrix * vertex;
    gl_PointSize = 10.0;
}
)";

const char *const fragmentSource = R"(varying mediump vec4 color;
void main()
{
    gl_FragColor = color;
}
)";

const char *const solidVertexSource = R"(attribute highp vec4 vertex;
uniform mediump mat4 matrix;
void main()
{
    gl_Position = matrix * vertex;
}
)";

const char *const solidFragmentSource = R"(uniform mediump vec4 lineColor;
void main()
{
    gl_FragColor = lineColor;
}
)";

constexpr int BytesPerPoint = 2 * sizeof(float);
// How far, in pixels, a thinned-out line or outline of points may run from the full one: a
// quarter of a pixel moves an edge across at most 2 of the 4 samples of a pixel.
constexpr double LineTolerance = 0.25;
// Side of the square drawn for a point, in pixels: gl_PointSize in the shaders.
constexpr double PointSize = 10;
// How near, in pixels, the pointer must come to a point for its read-out.
constexpr double ReadoutRadius = 8;
// Legend entries of hidden graphs.
const QColor hiddenLegendColor(160, 160, 160);

} // namespace

GraphWidget::Graph::Graph() : buffer(QOpenGLBuffer::VertexBuffer) {}

void GraphWidget::Graph::initialize(int n)
{
    if (initialized)
        return;
    if (n > 0)
        capacity = n;
    boundPending();
    writePos %= capacity;
    if (!buffer.create())
        return;
    buffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    buffer.bind();
    // One slot more than the ring: a copy of slot 0 that joins the line across the wrap.
    buffer.allocate((capacity + 1) * BytesPerPoint);
    buffer.release();
    shadow = QVector<float>(2 * (capacity + 1));
    initialized = true;
}

void GraphWidget::Graph::addPointFull(float x, float y)
{
    // A full ring's worth is staged: the oldest staged point would be overwritten in the ring
    // by this one, so it takes that point's place here, and the upload starts one slot later.
    pending[pendingHead] = x;
    pending[pendingHead + 1] = y;
    pendingHead += 2;
    if (pendingHead == pending.size())
        pendingHead = 0;
    if (++writePos == capacity)
        writePos = 0;
    ++uploaded;
}

void GraphWidget::Graph::boundPending()
{
    if (pendingHead != 0) {
        std::rotate(pending.begin(), pending.begin() + pendingHead, pending.end());
        pendingHead = 0;
    }
    const int excess = (pending.size() - 2 * capacity) / 2;
    if (excess > 0) {
        pending.remove(0, 2 * excess);
        writePos = (writePos + excess) % capacity;
        uploaded += excess;
    }
}

void GraphWidget::Graph::writeBuf()
{
    if (!initialized || !buffer.isCreated())
        return;
    if (shifted) {
        buffer.write(0, shadow.constData(), shadow.size() * int(sizeof(float)));
        shifted = false;
    }
    if (pending.isEmpty())
        return;
    boundPending();
    int consumed = 0;
    const QVector<chart::RingWrite> writes =
        chart::ringWrites(writePos, capacity, pending.size() / 2);
    for (const chart::RingWrite &w : writes) {
        const int points = w.count + (w.mirror >= 0 ? 1 : 0);
        auto *out = static_cast<float *>(buffer.mapRange(
            w.slot * BytesPerPoint, points * BytesPerPoint, QOpenGLBuffer::RangeWrite));
        if (!out) {
            if (!mapRefused)
                qCWarning(lcGraphWidget) << "mapping a graph buffer failed; its points wait";
            mapRefused = true;
            break;
        }
        mapRefused = false;
        std::memcpy(out, pending.constData() + 2 * w.source, size_t(w.count) * BytesPerPoint);
        if (w.mirror >= 0)
            std::memcpy(out + 2 * w.count, pending.constData() + 2 * w.mirror, BytesPerPoint);
        buffer.unmap();
        std::memcpy(shadow.data() + 2 * w.slot, pending.constData() + 2 * w.source,
                    size_t(w.count) * BytesPerPoint);
        if (w.mirror >= 0)
            std::memcpy(shadow.data() + 2 * (w.slot + w.count), pending.constData() + 2 * w.mirror,
                        BytesPerPoint);
        if (w.count > 0) {
            consumed = w.source + w.count;
            writePos = (w.slot + w.count) % capacity;
            stored = std::min(capacity, stored + w.count);
            uploaded += w.count;
        }
    }
    if (consumed == pending.size() / 2)
        pending.resize(0); // keeps the allocation for the next batch
    else
        pending.remove(0, 2 * consumed);
}

bool GraphWidget::buildProgram(QOpenGLShaderProgram &program, QOpenGLShader &vertex,
                               QOpenGLShader &fragment, const char *vertexSource,
                               const char *fragmentSource)
{
    bool ok = true;
    for (auto [shader, source] : {std::pair{&vertex, vertexSource}, {&fragment, fragmentSource}}) {
        if (!shader->compileSourceCode(source)) {
            qCWarning(lcGraphWidget).noquote()
                << (shader == &vertex ? "vertex" : "fragment")
                << "shader does not compile; the chart draws nothing:" << shader->log();
            ok = false;
        }
    }
    if (!ok)
        return false;
    program.addShader(&vertex);
    program.addShader(&fragment);
    if (!program.link()) {
        qCWarning(lcGraphWidget).noquote()
            << "shaders do not link; the chart draws nothing:" << program.log();
        return false;
    }
    return true;
}

void GraphWidget::Graph::shiftX(double delta)
{
    for (int i = 0; i < pending.size(); i += 2)
        pending[i] = float(pending[i] + delta);
    if (!initialized)
        return;
    for (int i = 0; i < shadow.size(); i += 2)
        shadow[i] = float(shadow[i] + delta);
    shifted = true;
}

GraphWidget::GraphWidget(QWidget *parent)
    : QOpenGLWidget(parent), gridBuffer(QOpenGLBuffer::VertexBuffer),
      frameBuffer(QOpenGLBuffer::VertexBuffer)
{
    QSurfaceFormat f = format();
    f.setSamples(4);
    setFormat(f);
}

GraphWidget::~GraphWidget()
{
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    releaseGl();
}

void GraphWidget::releaseGl()
{
    detachGraphs();
    makeCurrent();
    delete program;
    program = nullptr;
    delete vertexShader;
    vertexShader = nullptr;
    delete fragmentShader;
    fragmentShader = nullptr;
    delete solidProgram;
    solidProgram = nullptr;
    for (Graph &g : graphs) {
        g.buffer.destroy();
        // The ring went with the context: a new one starts empty.
        g.initialized = false;
        g.shifted = false;
        g.writePos = 0;
        g.stored = 0;
    }
    gridBuffer.destroy();
    frameBuffer.destroy();
    frameBufferFloats = 0;
    programMinX = 0; // a new program starts with 0
    glReady = false;
    doneCurrent();
}

void GraphWidget::setBounds(float minX, float minY, float maxX, float maxY)
{
    this->minX = minX;
    this->minY = minY;
    this->maxX = maxX;
    this->maxY = maxY;
    heldMinX = minX;
    heldMinY = minY;
    heldMaxX = maxX;
    heldMaxY = maxY;
}

void GraphWidget::setXlabel(const QString &label)
{
    xLabel = label;
}

GraphWidget::Graph &GraphWidget::insertGraph(const QString &name)
{
    detachGraphs();
    auto it = graphs.find(name);
    if (it == graphs.end()) {
        nameCache.clear();
        it = graphs.insert(name, Graph());
        // Sized now so that points staged before the ring exists are bounded by its real size.
        if (bufferCapacity > 0)
            it->capacity = bufferCapacity;
    }
    if (glReady)
        it->initialize(bufferCapacity);
    return *it;
}

void GraphWidget::addGraph(const QString &name, const QColor &color, float width)
{
    makeCurrent();
    graphOrder.append(name);
    Graph &g = insertGraph(name);
    g.color = color;
    g.width = width;
}

void GraphWidget::removeGraph(const QString &name)
{
    detachGraphs();
    auto it = graphs.find(name);
    if (it == graphs.end())
        return;
    makeCurrent();
    it->buffer.destroy();
    nameCache.clear();
    graphs.erase(it);
    graphOrder.removeOne(name);
}

bool GraphWidget::renameGraph(const QString &oldName, const QString &newName)
{
    detachGraphs();
    if (!graphs.contains(oldName) || graphs.contains(newName))
        return false;
    const int i = graphOrder.indexOf(oldName);
    if (i >= 0)
        graphOrder[i] = newName;
    nameCache.clear();
    graphs.insert(newName, graphs.value(oldName));
    graphs.remove(oldName);
    return true;
}

bool GraphWidget::renameGraph(int index, const QString &newName)
{
    if (index < 0 || index >= graphOrder.size())
        return false;
    // A copy: the rename overwrites this very entry of graphOrder.
    const QString oldName = graphOrder.at(index);
    return renameGraph(oldName, newName);
}

void GraphWidget::setColorGraph(const QString &name, const QColor &color)
{
    detachGraphs();
    auto it = graphs.find(name);
    if (it != graphs.end())
        it->color = color;
}

void GraphWidget::setGraphVisible(const QString &name, bool visible)
{
    detachGraphs();
    auto it = graphs.find(name);
    if (it != graphs.end())
        it->visible = visible;
}

GraphWidget::Graph *GraphWidget::makeGraphFor(const QString &name)
{
    if (graphOrder.contains(name)) {
        // An order entry left over from a doubled addGraph and a removeGraph: give it a
        // graph of its own, with a buffer, instead of a second entry.
        makeCurrent();
        Graph &made = insertGraph(name);
        made.color = Qt::black;
        made.width = 1.0f;
    } else {
        addGraph(name, Qt::black, 1.0f);
    }
    return findGraph(name);
}

void GraphWidget::detachGraphs()
{
    if (graphs.isDetached())
        return;
    nameCache.clear();
    graphs.detach();
}

GraphWidget::Graph *GraphWidget::findGraphSlow(const QString &name)
{
    detachGraphs();
    const int n = nameCache.size();
    for (int i = 0; i < n; ++i)
        if (nameCache.at(i).key == name.constData() && nameCache.at(i).size == name.size())
            return nameCache.at(lastHit = i).graph;
    auto it = graphs.find(name);
    if (it == graphs.end())
        return nullptr;
    if (nameCache.size() == 16)
        nameCache.clear();
    lastHit = nameCache.size();
    nameCache.append({name, name.constData(), name.size(), &*it});
    return &*it;
}

void GraphWidget::clear()
{
    detachGraphs();
    for (Graph &g : graphs) {
        g.pending.resize(0);
        g.pendingHead = 0;
        g.writePos = 0;
        g.stored = 0;
        g.lastX = -qInf();
        g.ascending = true;
        g.uploaded = 0;
        g.pauseEnd = 0;
    }
}

void GraphWidget::requestRepaint()
{
    // A hidden widget drops the request; showing it paints anyway, which clears the flag.
    if (repaintRequested)
        return;
    repaintRequested = true;
    update();
}

void GraphWidget::setPaused(bool on)
{
    if (on == paused)
        return;
    paused = on;
    if (on) {
        heldMinX = minX;
        heldMaxX = maxX;
        heldMinY = minY;
        heldMaxY = maxY;
        detachGraphs();
        for (Graph &g : graphs)
            g.pauseEnd = g.uploaded + g.pending.size() / 2;
    } else {
        minX = heldMinX;
        maxX = heldMaxX;
        minY = heldMinY;
        maxY = heldMaxY;
    }
    update();
}

void GraphWidget::widenHeld(double x, float y)
{
    if (x < heldMinX)
        heldMinX = float(x);
    if (x > heldMaxX)
        heldMaxX = float(x);
    if (y < heldMinY)
        heldMinY = y;
    if (y > heldMaxY)
        heldMaxY = y;
}

void GraphWidget::viewEnd(const Graph &g, int *writePos, int *stored) const
{
    *writePos = g.writePos;
    *stored = g.stored;
    const qint64 lag = paused ? g.uploaded - g.pauseEnd : 0;
    if (lag <= 0)
        return;
    // The newest points since the pause lie just before writePos; the view ends before them.
    if (lag >= g.stored) {
        *stored = 0;
        return;
    }
    *stored = g.stored - int(lag);
    *writePos = int(((g.writePos - lag) % g.capacity + g.capacity) % g.capacity);
}

chart::RingPoints GraphWidget::viewPoints(const Graph &g) const
{
    int writePos = 0;
    int stored = 0;
    viewEnd(g, &writePos, &stored);
    return chart::drawnPoints(g.shadow.constData(), g.capacity, writePos, stored, drawLimit);
}

void GraphWidget::appendSteps(const chart::RingPoints &points, int from, QVector<float> &out)
{
    if (from >= points.count)
        return;
    out << points.x(from) << points.y(from);
    for (int i = from + 1; i < points.count; ++i)
        out << points.x(i) << points.y(i - 1) << points.x(i) << points.y(i);
}

QVector<QPointF> GraphWidget::storedPoints(const QString &name) const
{
    QVector<QPointF> out;
    auto it = graphs.constFind(name);
    if (it == graphs.constEnd())
        return out;
    const Graph &g = *it;
    // Staged points: a plain list, or once full a ring of its own that starts at pendingHead.
    const int staged = g.pending.size() / 2;
    const int fromRing =
        g.initialized ? std::min(g.stored, g.capacity - std::min(staged, g.capacity)) : 0;
    out.reserve(fromRing + std::min(staged, g.capacity));
    if (fromRing > 0) {
        const chart::RingPoints ring =
            chart::drawnPoints(g.shadow.constData(), g.capacity, g.writePos, fromRing, 0);
        for (int i = 0; i < ring.count; ++i)
            out << QPointF(xOrigin + double(ring.x(i)), double(ring.y(i)));
    }
    const int skip = std::max(0, staged - g.capacity);
    for (int i = skip; i < staged; ++i) {
        const int k = (g.pendingHead / 2 + i) % staged;
        out << QPointF(xOrigin + double(g.pending.at(2 * k)), double(g.pending.at(2 * k + 1)));
    }
    return out;
}

int GraphWidget::legendEntryAt(const QPointF &pos) const
{
    for (int i = 0; i < legendEntries.size(); ++i) {
        // Half the gap between entries either side, and a little above and below the text.
        if (legendEntries.at(i).rect.adjusted(-8, -3, 8, 3).contains(pos))
            return i;
    }
    return -1;
}

QPointF GraphWidget::pixelOf(double x, double y) const
{
    if (paintedWidth <= 0)
        return QPointF();
    return chart::toPixel(paintedFrame, x, y, paintedWidth, paintedHeight);
}

bool GraphWidget::readoutAt(const QPointF &pos, Readout *found) const
{
    if (paintedWidth <= 0)
        return false;
    double best = ReadoutRadius * ReadoutRadius;
    bool any = false;
    const chart::PlotFrame &f = paintedFrame;
    // Data x of a pixel column: the inverse of toPixel.
    const double xPerPixel = (double(f.right) - f.left) / paintedWidth;
    const double dataX = f.left + pos.x() * xPerPixel;
    const double reach = ReadoutRadius * std::abs(xPerPixel);
    for (const QString &name : graphOrder) {
        auto it = graphs.constFind(name);
        if (it == graphs.constEnd() || !it->visible || !it->initialized)
            continue;
        const Graph &g = *it;
        const chart::RingPoints points = viewPoints(g);
        int from = 0;
        int to = points.count;
        if (g.ascending) {
            // Only the points within the radius in x need a look.
            from = chart::firstAtOrRight(points, float(dataX - reach - xOrigin));
            to = chart::firstAtOrRight(points, float(dataX + reach - xOrigin));
            to = std::min(points.count, to + 1);
        }
        for (int i = from; i < to; ++i) {
            const double x = xOrigin + double(points.x(i));
            if (x < paintedMinX || x > paintedMaxX)
                continue;
            const QPointF p = chart::toPixel(f, x, points.y(i), paintedWidth, paintedHeight);
            const double dx = p.x() - pos.x();
            const double dy = p.y() - pos.y();
            const double d = dx * dx + dy * dy;
            // The later of two points at the same place: the one drawn on top.
            if (d <= best) {
                best = d;
                any = true;
                if (found)
                    *found = Readout{name, x, points.y(i), p};
            }
        }
    }
    return any;
}

bool GraphWidget::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip && interactive) {
        auto *help = static_cast<QHelpEvent *>(e);
        Readout r;
        if (readoutAt(help->pos(), &r)) {
            const QString text = chart::readoutText(r.name, r.x, r.y, xLabel);
            const QPoint at = r.pixel.toPoint();
            const int d = int(ReadoutRadius);
            // Graph names come from outside: shown as they are, never as rich text.
            QToolTip::showText(help->globalPos(),
                               Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text,
                               this, QRect(at - QPoint(d, d), QSize(2 * d, 2 * d)));
        } else {
            QToolTip::hideText();
            e->ignore();
        }
        return true;
    }
    return QOpenGLWidget::event(e);
}

void GraphWidget::mousePressEvent(QMouseEvent *e)
{
    if (interactive && e->button() == Qt::LeftButton) {
        const int i = legendEntryAt(e->localPos());
        if (i >= 0) {
            const QString name = legendEntries.at(i).name;
            auto it = graphs.constFind(name);
            if (it != graphs.constEnd())
                setGraphVisible(name, !it->visible);
            update();
            e->accept();
            return;
        }
    }
    QOpenGLWidget::mousePressEvent(e);
}

void GraphWidget::moveOrigin(double x)
{
    if (!qIsFinite(x))
        return;
    detachGraphs();
    const double delta = xOrigin - x;
    xOrigin = x;
    for (Graph &g : graphs)
        g.shiftX(delta);
}

GraphWidget::FramePart GraphWidget::thinOut(const Graph &g, float edge,
                                            const chart::ColumnMap &pixelsX,
                                            const chart::ColumnMap &pixelsY)
{
    FramePart part;
    part.thin = true;
    const chart::RingPoints points = viewPoints(g);
    // Points left of the edge are transparent: only the last of them shows, as the start of
    // the segment that fades in across the edge.
    const int visible = chart::firstAtOrRight(points, edge);
    if (visible >= points.count)
        return part;
    if (drawLines && steps) {
        // The steps are a line whose x never goes back either: thinned out the same way.
        stepVertices.resize(0);
        appendSteps(points, std::max(0, visible - 1), stepVertices);
        const int count = stepVertices.size() / 2;
        const chart::RingPoints stepPoints{stepVertices.constData(), count + 1, 0, count};
        if (visible > 0) {
            // The held value runs in across the edge.
            part.fade = frameVertices.size() / 2;
            frameVertices << stepPoints.x(0) << stepPoints.y(0) << stepPoints.x(1)
                          << stepPoints.y(1);
        }
        part.line = frameVertices.size() / 2;
        chart::simplifiedLine(stepPoints, visible > 0 ? 1 : 0, pixelsX, pixelsY, LineTolerance,
                              frameVertices);
        part.lineCount = frameVertices.size() / 2 - part.line;
    } else if (drawLines) {
        if (visible > 0) {
            part.fade = frameVertices.size() / 2;
            frameVertices << points.x(visible - 1) << points.y(visible - 1) << points.x(visible)
                          << points.y(visible);
        }
        part.line = frameVertices.size() / 2;
        if (drawPoints) {
            // The squares drawn over the line hide every segment between points close
            // enough; only the others are drawn.
            part.segments = true;
            chart::segmentsApart(points, visible + 1, pixelsX, pixelsY, PointSize - g.width,
                                 frameVertices);
        } else {
            chart::simplifiedLine(points, visible, pixelsX, pixelsY, LineTolerance, frameVertices);
        }
        part.lineCount = frameVertices.size() / 2 - part.line;
    }
    if (drawPoints) {
        part.points = frameVertices.size() / 2;
        // The squares that GL_POINTS would draw, as their union: each pixel filled once.
        chart::squareUnion(points, visible, pixelsX, pixelsY, PointSize / 2, LineTolerance,
                           frameVertices);
        part.pointCount = frameVertices.size() / 2 - part.points;
    }
    return part;
}

void GraphWidget::initializeGL()
{
    detachGraphs();
    initializeOpenGLFunctions();
    // A context made again (the widget moved to another window) starts without our objects.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GraphWidget::releaseGl,
            Qt::UniqueConnection);
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    vertexShader = new QOpenGLShader(QOpenGLShader::Vertex);
    fragmentShader = new QOpenGLShader(QOpenGLShader::Fragment);
    program = new QOpenGLShaderProgram;
    programReady =
        buildProgram(*program, *vertexShader, *fragmentShader, vertexSource, fragmentSource);
    vertexLocation = program->attributeLocation("vertex");
    matrixLocation = program->uniformLocation("matrix");
    lineColorLocation = program->uniformLocation("lineColor");
    minXLocation = program->uniformLocation("minX");

    solidProgram = new QOpenGLShaderProgram;
    // The same attribute slot as the other program: the vertex array is set up once.
    solidProgram->bindAttributeLocation("vertex", vertexLocation);
    // The shaders are the program's children and go with it.
    programReady =
        buildProgram(*solidProgram, *new QOpenGLShader(QOpenGLShader::Vertex, solidProgram),
                     *new QOpenGLShader(QOpenGLShader::Fragment, solidProgram), solidVertexSource,
                     solidFragmentSource) &&
        programReady;
    solidMatrixLocation = solidProgram->uniformLocation("matrix");
    solidColorLocation = solidProgram->uniformLocation("lineColor");
    frameBuffer.create();
    frameBuffer.setUsagePattern(QOpenGLBuffer::StreamDraw);

    gridBuffer.create();
    gridBuffer.bind();
    gridVertices = chart::initialGridVertices();
    // Room for the extra lines that the tick tolerance adds on tiny ranges.
    gridBuffer.allocate(chart::GridFloats * int(sizeof(float)));
    gridBuffer.write(0, gridVertices.constData(), gridVertices.size() * int(sizeof(float)));
    gridBuffer.release();

    glReady = true;
    for (Graph &g : graphs)
        g.initialize(bufferCapacity);
}

void GraphWidget::paintGL()
{
    detachGraphs();
    repaintRequested = false;
    QPainter painter(this);
    painter.setFont(font);
    const QFontMetrics fm(font);
    const int fh = fm.height();
    const int m = fm.horizontalAdvance(QStringLiteral("9999"));
    const int w = width();
    const int h = height();

    painter.beginNativePainting();
    glEnable(GL_MULTISAMPLE);
    glClearColor(float(backgroundColor.redF()), float(backgroundColor.greenF()),
                 float(backgroundColor.blueF()), float(backgroundColor.alphaF()));
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!programReady) {
        painter.endNativePainting();
        return;
    }

    const double stepX = chart::tickStepX(double(maxX) - double(minX));
    const float stepY = chart::tickStepY(maxY - minY);
    const QVector<double> xTicks = chart::tickValues(chart::firstTick(minX, stepX), stepX, maxX);
    const QVector<double> yTicks = chart::tickValues(chart::firstTick(minY, stepY), stepY, maxY);
    const chart::PlotFrame frame = chart::plotFrame(minX, maxX, minY, maxY, w, h, m, fh);

    // The graphs and the grid are drawn relative to an origin near the window, where floats
    // keep their precision however far x has gone.
    if (chart::originTooFar(xOrigin, minX, maxX))
        moveOrigin(minX);
    const float relMinX = float(double(minX) - xOrigin);
    const float relMaxX = float(double(maxX) - xOrigin);
    auto relXTicks = xTicks;
    for (auto &x : relXTicks)
        x -= xOrigin;
    gridVertices = chart::gridVertices(relXTicks, yTicks, relMinX, relMaxX, minY, maxY);
    const chart::PlotFrame glFrame = chart::plotFrame(relMinX, relMaxX, minY, maxY, w, h, m, fh);
    const QMatrix4x4 matrix = chart::projectionMatrix(glFrame);
    // The left edge that the previous paint gave the program.
    const float edge = float(programMinX - xOrigin);

    const qreal dpr = devicePixelRatioF();
    const double pixelsX = w * dpr / (double(glFrame.right) - glFrame.left);
    const double pixelsY = h * dpr / (double(glFrame.top) - glFrame.bottom);
    const chart::ColumnMap toPixelsX{glFrame.left, pixelsX};
    const chart::ColumnMap toPixelsY{glFrame.top, -pixelsY};

    // Upload every graph's new points, and gather the thinned-out vertices of all graphs
    // whose x never went back, so that one write carries them.
    const QVector<QString> order = graphOrder;
    QVector<Graph *> drawn(order.size(), nullptr);
    QVector<FramePart> parts(order.size());
    frameVertices.resize(0);
    for (int i = 0; i < order.size(); ++i) {
        auto it = graphs.find(order.at(i));
        if (it == graphs.end() || !it->visible || !it->initialized)
            continue;
        Graph &g = *it;
        g.buffer.bind();
        g.writeBuf();
        g.buffer.release();
        drawn[i] = &g;
        // Drawn opaque, so the colour must be.
        if (g.ascending && g.color.alpha() == 255) {
            parts[i] = thinOut(g, edge, toPixelsX, toPixelsY);
        } else if (steps && drawLines) {
            parts[i].stepLine = frameVertices.size() / 2;
            appendSteps(viewPoints(g), 0, frameVertices);
            parts[i].stepCount = frameVertices.size() / 2 - parts[i].stepLine;
        }
    }
    frameBuffer.bind();
    if (frameVertices.size() > frameBufferFloats) {
        frameBufferFloats = std::max(frameVertices.size(), 2 * frameBufferFloats);
        frameBuffer.allocate(frameBufferFloats * int(sizeof(float)));
    }
    if (!frameVertices.isEmpty())
        frameBuffer.write(0, frameVertices.constData(), frameVertices.size() * int(sizeof(float)));
    frameBuffer.release();

    solidProgram->bind();
    solidProgram->setUniformValue(solidMatrixLocation, matrix);
    program->bind();
    program->setUniformValue(matrixLocation, matrix);
    program->setUniformValue(minXLocation, edge);
    program->enableAttributeArray(vertexLocation);

    for (int i = 0; i < order.size(); ++i) {
        Graph *g = drawn.at(i);
        if (!g)
            continue;
        const FramePart &part = parts.at(i);
        glLineWidth(g->width);
        if (part.thin) {
            frameBuffer.bind();
            program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
            if (part.fade >= 0) {
                // The one segment across the left edge keeps its fade.
                program->bind();
                program->setUniformValue(lineColorLocation, g->color);
                glEnable(GL_BLEND);
                glDrawArrays(GL_LINES, part.fade, 2);
            }
            solidProgram->bind();
            solidProgram->setUniformValue(solidColorLocation, g->color);
            glDisable(GL_BLEND);
            if (part.lineCount > 0)
                glDrawArrays(part.segments ? GL_LINES : GL_LINE_STRIP, part.line, part.lineCount);
            if (part.pointCount > 0)
                glDrawArrays(GL_TRIANGLES, part.points, part.pointCount);
            frameBuffer.release();
            continue;
        }
        // x went back somewhere: every drawn point, blended, from the ring.
        program->bind();
        program->setUniformValue(lineColorLocation, g->color);
        glEnable(GL_BLEND);
        int writePos = 0;
        int stored = 0;
        viewEnd(*g, &writePos, &stored);
        if (part.stepCount > 0) {
            frameBuffer.bind();
            program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
            glDrawArrays(GL_LINE_STRIP, part.stepLine, part.stepCount);
            frameBuffer.release();
        }
        g->buffer.bind();
        program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
        if (drawLines && !steps) {
            const auto spans = chart::drawSpans(writePos, stored, g->capacity, drawLimit, true);
            for (const chart::DrawSpan &s : spans)
                glDrawArrays(GL_LINE_STRIP, s.first, s.count);
        }
        if (drawPoints) {
            const auto spans = chart::drawSpans(writePos, stored, g->capacity, drawLimit, false);
            for (const chart::DrawSpan &s : spans)
                glDrawArrays(GL_POINTS, s.first, s.count);
        }
        g->buffer.release();
    }

    program->bind();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(1.0f);
    program->setUniformValue(lineColorLocation, QVector4D(0, 0, 0, 0.5f));
    // Set after the graphs: they are cut at the previous paint's left edge.
    program->setUniformValue(minXLocation, relMinX);
    programMinX = minX;
    gridBuffer.bind();
    const int gridFloats = std::min(gridVertices.size(), chart::GridFloats);
    gridBuffer.write(0, gridVertices.constData(), gridFloats * int(sizeof(float)));
    program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
    glDrawArrays(GL_LINES, 0, gridFloats / 2);
    gridBuffer.release();
    program->disableAttributeArray(vertexLocation);
    program->release();
    painter.endNativePainting();

    const chart::LabelLayout labels = chart::layoutLabels(xTicks, stepX, yTicks, stepY, xLabel,
                                                          minX, maxX, minY, frame, w, h, fm);
    for (const chart::TickLabel &l : labels.y)
        painter.drawText(l.origin, l.text);
    for (const chart::TickLabel &l : labels.x)
        painter.drawText(l.origin, l.text);
    painter.drawText(labels.axis.origin, xLabel);

    QPointF legend = chart::toPixel(frame, minX, maxY, w, h) - QPointF(0, 4);
    legendEntries.resize(0);
    for (const QString &name : order) {
        auto it = graphs.constFind(name);
        // A hidden graph keeps its entry where a click can show it again.
        if (it == graphs.constEnd() || (!it->visible && !interactive))
            continue;
        painter.setPen(it->visible ? it->color : hiddenLegendColor);
        painter.drawText(legend, name);
        const int advance = fm.horizontalAdvance(name);
        legendEntries.append(
            {name, QRectF(legend.x(), legend.y() - fm.ascent(), advance, fh), it->visible});
        legend.rx() += advance + 16;
    }
    painter.end();
    paintedFrame = frame;
    paintedWidth = w;
    paintedHeight = h;
    paintedMinX = minX;
    paintedMaxX = maxX;
}
