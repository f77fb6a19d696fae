#include "chartpaint.h"

#include <QFontMetrics>
#include <QLoggingCategory>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QVector4D>

#include <algorithm>
#include <cstring>

#ifndef GL_MULTISAMPLE
#define GL_MULTISAMPLE 0x809D
#endif
#ifndef GL_PROGRAM_POINT_SIZE
#define GL_PROGRAM_POINT_SIZE 0x8642
#endif

Q_LOGGING_CATEGORY(lcChart, "visuals.charts")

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
// Legend entries of hidden series.
const QColor hiddenLegendColor(160, 160, 160);

} // namespace

ChartPaint::ChartPaint()
    : gridBuffer(QOpenGLBuffer::VertexBuffer), frameBuffer(QOpenGLBuffer::VertexBuffer)
{
}

// The GL objects go in release(), with the context current.
ChartPaint::~ChartPaint() = default;

bool ChartPaint::buildProgram(QOpenGLShaderProgram &program, QOpenGLShader &vertex,
                              QOpenGLShader &fragment, const char *vertexSource,
                              const char *fragmentSource)
{
    bool ok = true;
    for (auto [shader, source] : {std::pair{&vertex, vertexSource}, {&fragment, fragmentSource}}) {
        if (!shader->compileSourceCode(source)) {
            qCWarning(lcChart).noquote()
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
        qCWarning(lcChart).noquote()
            << "shaders do not link; the chart draws nothing:" << program.log();
        return false;
    }
    return true;
}

void ChartPaint::initialize()
{
    initializeOpenGLFunctions();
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
    initialized = true;
}

void ChartPaint::release()
{
    delete program;
    program = nullptr;
    delete vertexShader;
    vertexShader = nullptr;
    delete fragmentShader;
    fragmentShader = nullptr;
    delete solidProgram;
    solidProgram = nullptr;
    for (GpuRing &r : rings)
        r.buffer.destroy();
    rings.clear();
    gridBuffer.destroy();
    frameBuffer.destroy();
    frameBufferFloats = 0;
    programMinX = 0; // a new program starts with 0
    programReady = false;
    initialized = false;
}

void ChartPaint::releaseRing(int id)
{
    auto it = rings.find(id);
    if (it == rings.end())
        return;
    it->buffer.destroy();
    rings.erase(it);
}

const QOpenGLBuffer *ChartPaint::ring(int id) const
{
    auto it = rings.constFind(id);
    return it == rings.constEnd() ? nullptr : &it->buffer;
}

void ChartPaint::upload(GpuRing &gpu, const ChartSeries &g)
{
    if (g.ring.isEmpty())
        return;
    if (!gpu.buffer.isCreated() || gpu.capacity != g.capacity) {
        gpu.buffer.destroy();
        if (!gpu.buffer.create())
            return;
        gpu.buffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
        gpu.buffer.bind();
        // One slot more than the ring: a copy of slot 0 that joins the line across the wrap.
        gpu.buffer.allocate((g.capacity + 1) * BytesPerPoint);
        gpu.buffer.release();
        gpu.capacity = g.capacity;
        gpu.empty = true;
    }
    // Points the GPU ring lacks: the newest since the last upload, or every stored one after
    // the series changed as a whole.
    const bool whole = gpu.empty || gpu.epoch != g.epoch;
    const qint64 behind = whole ? g.stored : std::min<qint64>(g.added - gpu.synced, g.stored);
    if (behind <= 0) {
        gpu.synced = g.added;
        gpu.epoch = g.epoch;
        gpu.empty = false;
        return;
    }
    const int n = int(behind);
    const int start = ((g.writePos - n) % g.capacity + g.capacity) % g.capacity;
    gpu.buffer.bind();
    bool ok = true;
    for (const chart::RingWrite &w : chart::ringWrites(start, g.capacity, n)) {
        // The slots and the mirror slot after them lie side by side in the CPU copy.
        const int points = w.count + (w.mirror >= 0 ? 1 : 0);
        auto *out = static_cast<float *>(gpu.buffer.mapRange(
            w.slot * BytesPerPoint, points * BytesPerPoint, QOpenGLBuffer::RangeWrite));
        if (!out) {
            ok = false;
            break;
        }
        std::memcpy(out, g.ring.constData() + 2 * w.slot, size_t(points) * BytesPerPoint);
        gpu.buffer.unmap();
    }
    gpu.buffer.release();
    if (!ok) {
        if (!gpu.refused)
            qCWarning(lcChart) << "mapping a graph buffer failed; its points wait";
        gpu.refused = true;
        return;
    }
    gpu.refused = false;
    gpu.synced = g.added;
    gpu.epoch = g.epoch;
    gpu.empty = false;
}

void ChartPaint::appendSteps(const chart::RingPoints &points, int from, QVector<float> &out)
{
    if (from >= points.count)
        return;
    out << points.x(from) << points.y(from);
    for (int i = from + 1; i < points.count; ++i)
        out << points.x(i) << points.y(i - 1) << points.x(i) << points.y(i);
}

ChartPaint::FramePart ChartPaint::thinOut(const ChartSeries &g, const chart::RingPoints &points,
                                          float edge, const Settings &s,
                                          const chart::ColumnMap &pixelsX,
                                          const chart::ColumnMap &pixelsY)
{
    FramePart part;
    part.thin = true;
    // Points left of the edge are transparent: only the last of them shows, as the start of
    // the segment that fades in across the edge.
    const int visible = chart::firstAtOrRight(points, edge);
    if (visible >= points.count)
        return part;
    if (s.drawLines && s.steps) {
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
    } else if (s.drawLines) {
        if (visible > 0) {
            part.fade = frameVertices.size() / 2;
            frameVertices << points.x(visible - 1) << points.y(visible - 1) << points.x(visible)
                          << points.y(visible);
        }
        part.line = frameVertices.size() / 2;
        if (s.drawPoints) {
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
    if (s.drawPoints) {
        part.points = frameVertices.size() / 2;
        // The squares that GL_POINTS would draw, as their union: each pixel filled once.
        chart::squareUnion(points, visible, pixelsX, pixelsY, PointSize / 2, LineTolerance,
                           frameVertices);
        part.pointCount = frameVertices.size() / 2 - part.points;
    }
    return part;
}

ChartView::Painted ChartPaint::paint(QPainter &painter, ChartStore &store, const ChartView &view,
                                     const Settings &s)
{
    ChartView::Painted painted;
    const float minX = s.bounds.minX;
    const float maxX = s.bounds.maxX;
    const float minY = s.bounds.minY;
    const float maxY = s.bounds.maxY;
    const QFontMetrics fm(s.font);
    const int fh = fm.height();
    const int m = fm.horizontalAdvance(QStringLiteral("9999"));
    const int w = s.width;
    const int h = s.height;

    painter.beginNativePainting();
    glEnable(GL_MULTISAMPLE);
    glClearColor(float(s.backgroundColor.redF()), float(s.backgroundColor.greenF()),
                 float(s.backgroundColor.blueF()), float(s.backgroundColor.alphaF()));
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!programReady) {
        painter.endNativePainting();
        return painted;
    }

    const double stepX = chart::tickStepX(double(maxX) - double(minX));
    const float stepY = chart::tickStepY(maxY - minY);
    const QVector<double> xTicks = chart::tickValues(chart::firstTick(minX, stepX), stepX, maxX);
    const QVector<double> yTicks = chart::tickValues(chart::firstTick(minY, stepY), stepY, maxY);
    const chart::PlotFrame frame = chart::plotFrame(minX, maxX, minY, maxY, w, h, m, fh);

    // The series and the grid are drawn relative to an origin near the window, where floats
    // keep their precision however far x has gone.
    if (chart::originTooFar(store.origin(), minX, maxX))
        store.moveOrigin(minX);
    const double origin = store.origin();
    const float relMinX = float(double(minX) - origin);
    const float relMaxX = float(double(maxX) - origin);
    auto relXTicks = xTicks;
    for (auto &x : relXTicks)
        x -= origin;
    gridVertices = chart::gridVertices(relXTicks, yTicks, relMinX, relMaxX, minY, maxY);
    const chart::PlotFrame glFrame = chart::plotFrame(relMinX, relMaxX, minY, maxY, w, h, m, fh);
    const QMatrix4x4 matrix = chart::projectionMatrix(glFrame);
    // The left edge that the previous paint gave the program.
    const float edge = float(programMinX - origin);

    const double pixelsX = w * s.devicePixelRatio / (double(glFrame.right) - glFrame.left);
    const double pixelsY = h * s.devicePixelRatio / (double(glFrame.top) - glFrame.bottom);
    const chart::ColumnMap toPixelsX{glFrame.left, pixelsX};
    const chart::ColumnMap toPixelsY{glFrame.top, -pixelsY};

    // Upload every series' new points, and gather the thinned-out vertices of all series
    // whose x never went back, so that one write carries them.
    const QVector<QString> order = store.order();
    const QMap<QString, ChartSeries> &graphs = store.graphList();
    QVector<const ChartSeries *> drawn(order.size(), nullptr);
    QVector<GpuRing *> gpu(order.size(), nullptr);
    QVector<FramePart> parts(order.size());
    frameVertices.resize(0);
    for (int i = 0; i < order.size(); ++i) {
        auto it = graphs.constFind(order.at(i));
        if (it == graphs.constEnd() || !it->visible)
            continue;
        const ChartSeries &g = *it;
        GpuRing &ring = rings[g.id];
        upload(ring, g);
        if (!ring.buffer.isCreated())
            continue;
        drawn[i] = &g;
        gpu[i] = &ring;
        // Drawn opaque, so the colour must be.
        if (g.ascending && g.color.alpha() == 255) {
            parts[i] = thinOut(g, view.points(g, s.drawLimit), edge, s, toPixelsX, toPixelsY);
        } else if (s.steps && s.drawLines) {
            parts[i].stepLine = frameVertices.size() / 2;
            appendSteps(view.points(g, s.drawLimit), 0, frameVertices);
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
        const ChartSeries *g = drawn.at(i);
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
        int endPos = 0;
        int count = 0;
        g->span(view.end(*g), &endPos, &count);
        if (part.stepCount > 0) {
            frameBuffer.bind();
            program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
            glDrawArrays(GL_LINE_STRIP, part.stepLine, part.stepCount);
            frameBuffer.release();
        }
        gpu.at(i)->buffer.bind();
        program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
        if (s.drawLines && !s.steps) {
            const auto spans = chart::drawSpans(endPos, count, g->capacity, s.drawLimit, true);
            for (const chart::DrawSpan &d : spans)
                glDrawArrays(GL_LINE_STRIP, d.first, d.count);
        }
        if (s.drawPoints) {
            const auto spans = chart::drawSpans(endPos, count, g->capacity, s.drawLimit, false);
            for (const chart::DrawSpan &d : spans)
                glDrawArrays(GL_POINTS, d.first, d.count);
        }
        gpu.at(i)->buffer.release();
    }

    program->bind();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(1.0f);
    program->setUniformValue(lineColorLocation, QVector4D(0, 0, 0, 0.5f));
    // Set after the series: they are cut at the previous paint's left edge.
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

    drawText(painter, store, s, xTicks, stepX, yTicks, stepY, frame, painted);
    painted.frame = frame;
    painted.width = w;
    painted.height = h;
    painted.minX = minX;
    painted.maxX = maxX;
    return painted;
}

void ChartPaint::drawText(QPainter &painter, const ChartStore &store, const Settings &s,
                          const QVector<double> &xTicks, double stepX,
                          const QVector<double> &yTicks, double stepY,
                          const chart::PlotFrame &frame, ChartView::Painted &painted)
{
    const QFontMetrics fm(s.font);
    const chart::LabelLayout labels =
        chart::layoutLabels(xTicks, stepX, yTicks, stepY, s.xLabel, s.bounds.minX, s.bounds.maxX,
                            s.bounds.minY, frame, s.width, s.height, fm);
    for (const chart::TickLabel &l : labels.y)
        painter.drawText(l.origin, l.text);
    for (const chart::TickLabel &l : labels.x)
        painter.drawText(l.origin, l.text);
    painter.drawText(labels.axis.origin, s.xLabel);

    QPointF legend =
        chart::toPixel(frame, s.bounds.minX, s.bounds.maxY, s.width, s.height) - QPointF(0, 4);
    for (const QString &name : store.order()) {
        auto it = store.graphList().constFind(name);
        // A hidden series keeps its entry where a click can show it again.
        if (it == store.graphList().constEnd() || (!it->visible && !s.listHidden))
            continue;
        painter.setPen(it->visible ? it->color : hiddenLegendColor);
        painter.drawText(legend, name);
        const int advance = fm.horizontalAdvance(name);
        painted.legend.append({name,
                               QRectF(legend.x(), legend.y() - fm.ascent(), advance, fm.height()),
                               it->visible});
        legend.rx() += advance + 16;
    }
}
