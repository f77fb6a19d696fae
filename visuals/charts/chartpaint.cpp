#include "chartpaint.h"

#include "chartrasterjob.h"

#include <QFontMetrics>
#include <QLoggingCategory>
#include <QOpenGLShaderProgram>
#include <QOpenGLTextureBlitter>
#include <QPainter>
#include <QVector4D>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
// The framebuffer pixels from..to covers, from those that it covers in part; a hair over an
// edge, from rounding, takes no pixel more.
int firstPixel(double from)
{
    return int(std::floor(from + 1e-3));
}
int endPixel(double to)
{
    return int(std::ceil(to - 1e-3));
}
// Legend entries of hidden series.
const QColor hiddenLegendColor(160, 160, 160);

} // namespace

ChartPaint::ChartPaint()
    : gridBuffer(QOpenGLBuffer::VertexBuffer), frameBuffer(QOpenGLBuffer::VertexBuffer),
      rasterJob(std::make_unique<ChartRasterJob>())
{
}

// The GL objects go in release(), with the context current; the raster's workers are joined
// with its job.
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

ChartPaint::Sources ChartPaint::defaultSources()
{
    return {vertexSource, fragmentSource, solidVertexSource, solidFragmentSource};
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
        buildProgram(*program, *vertexShader, *fragmentShader, sources.vertex, sources.fragment);
    vertexLocation = program->attributeLocation("vertex");
    matrixLocation = program->uniformLocation("matrix");
    lineColorLocation = program->uniformLocation("lineColor");
    minXLocation = program->uniformLocation("minX");

    solidProgram = new QOpenGLShaderProgram;
    // The same attribute slot as the other program: the vertex array is set up once.
    solidProgram->bindAttributeLocation("vertex", programReady ? vertexLocation : 0);
    // The shaders are the program's children and go with it.
    solidReady =
        buildProgram(*solidProgram, *new QOpenGLShader(QOpenGLShader::Vertex, solidProgram),
                     *new QOpenGLShader(QOpenGLShader::Fragment, solidProgram), sources.solidVertex,
                     sources.solidFragment);
    solidMatrixLocation = solidProgram->uniformLocation("matrix");
    solidColorLocation = solidProgram->uniformLocation("lineColor");
    if (programReady && !solidReady)
        qCWarning(lcChart) << "the chart draws its lines and points blended instead";
    if (!programReady)
        qCWarning(lcChart) << "the chart draws its labels and legend only";
    softwareRenderer =
        chart::isSoftwareRenderer(reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
                                  reinterpret_cast<const char *>(glGetString(GL_VENDOR)));
    blitter = new QOpenGLTextureBlitter;
    // Without it, a look back draws its geometry with the programs above.
    blitterReady = blitter->create();
    frameBuffer.create();
    frameBuffer.setUsagePattern(QOpenGLBuffer::StreamDraw);

    gridBuffer.create();
    gridBuffer.bind();
    const QVector<float> grid = chart::initialGridVertices();
    // Room for the extra lines that the tick tolerance adds on tiny ranges.
    gridBuffer.allocate(chart::GridFloats * int(sizeof(float)));
    gridBuffer.write(0, grid.constData(), grid.size() * int(sizeof(float)));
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
    if (blitter)
        blitter->destroy();
    delete blitter;
    blitter = nullptr;
    blitterReady = false;
    if (rasterTexture) {
        glDeleteTextures(1, &rasterTexture);
        rasterTexture = 0;
    }
    rasterTextureSize = QSize();
    for (GpuRing &r : rings)
        r.buffer.destroy();
    rings.clear();
    gridBuffer.destroy();
    frameBuffer.destroy();
    frameBufferFloats = 0;
    programMinX = 0; // a new program starts with 0
    programReady = false;
    solidReady = false;
    initialized = false;
}

void ChartPaint::releaseRing(int id)
{
    blocks.remove(id);
    rasterJob->forgetLines(id);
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

ChartPaint::FramePart ChartPaint::thinOut(const ChartSeries &g, const chart::RingPoints &points,
                                          float edge, const Settings &s,
                                          const chart::ColumnMap &pixelsX,
                                          const chart::ColumnMap &pixelsY)
{
    FramePart part;
    auto line = [&](const chart::RingPoints &through, int from) {
        part.line = frameVertices.size() / 2;
        chart::simplifiedLine(through, from, pixelsX, pixelsY, chart::LineTolerance, frameVertices);
        part.lineCount = frameVertices.size() / 2 - part.line;
    };

    // Points left of the edge are transparent: only the last of them shows, as the start of
    // the segment that fades in across the edge.
    const int visible = chart::firstAtOrRight(points, edge);
    if (visible >= points.count)
        return part;
    if (s.drawLines && s.steps) {
        // The steps are a line whose x never goes back either: thinned out the same way.
        stepVertices.resize(0);
        chart::appendSteps(points, std::max(0, visible - 1), stepVertices);
        const int count = stepVertices.size() / 2;
        const chart::RingPoints stepPoints{stepVertices.constData(), count + 1, 0, count};
        if (visible > 0) {
            // The held value runs in across the edge.
            part.fade = frameVertices.size() / 2;
            frameVertices << stepPoints.x(0) << stepPoints.y(0) << stepPoints.x(1)
                          << stepPoints.y(1);
        }
        line(stepPoints, visible > 0 ? 1 : 0);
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
            chart::segmentsApart(points, visible + 1, pixelsX, pixelsY, chart::PointSize - g.width,
                                 frameVertices);
            part.lineCount = frameVertices.size() / 2 - part.line;
        } else {
            line(points, visible);
        }
    }
    if (s.drawPoints) {
        part.points = frameVertices.size() / 2;
        // The squares that GL_POINTS would draw, as their union: each pixel filled once.
        chart::squareUnion(points, visible, pixelsX, pixelsY, chart::PointSize / 2,
                           chart::LineTolerance, frameVertices);
        part.pointCount = frameVertices.size() / 2 - part.points;
    }
    return part;
}

void ChartPaint::drawRaster(const QImage &picture, const QRect &area, const Settings &s)
{
    if (area.isEmpty())
        return;
    if (!rasterTexture)
        glGenTextures(1, &rasterTexture);
    glBindTexture(GL_TEXTURE_2D, rasterTexture);
    if (rasterTextureSize != picture.size()) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width(), picture.height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, picture.constBits());
        rasterTextureSize = picture.size();
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width(), picture.height(), GL_RGBA,
                        GL_UNSIGNED_BYTE, picture.constBits());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Premultiplied, over what is drawn already.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const QRect viewport(0, 0, int(std::lround(s.width * s.devicePixelRatio)),
                         int(std::lround(s.height * s.devicePixelRatio)));
    blitter->bind();
    blitter->blit(rasterTexture, QOpenGLTextureBlitter::targetTransform(QRectF(area), viewport),
                  QOpenGLTextureBlitter::OriginTopLeft);
    blitter->release();
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

ChartView::Painted ChartPaint::paint(QPainter &painter, ChartStore &store, const ChartView &view,
                                     const Settings &s)
{
    ChartView::Painted painted;
    const QFontMetrics fm(s.font);
    Layout layout;
    layout.bounds = s.bounds;
    ChartView::Bounds &b = layout.bounds;
    const bool lanes = !s.lanes.isEmpty();
    if (lanes) {
        // Each lane maps its own values onto its band; 0..1 only places the plot's rows.
        b.minY = 0;
        b.maxY = 1;
    }
    const double stepX = chart::tickStepX(double(b.maxX) - double(b.minX));
    const float stepY = chart::tickStepY(b.maxY - b.minY);
    const QVector<double> xTicks =
        chart::tickValues(chart::firstTick(b.minX, stepX), stepX, b.maxX);
    QVector<double> yTicks;
    int labelWidth = 0;
    if (lanes) {
        const chart::PlotFrame rows =
            chart::plotFrame(b.minX, b.maxX, 0, 1, s.width, s.height, 0, 0, fm.height());
        layout.lanes = chart::layoutLanes(s.lanes, chart::toPixel(rows, 0, 1, 1, s.height).y(),
                                          chart::toPixel(rows, 0, 0, 1, s.height).y(), fm.height());
        for (const chart::Lane &l : qAsConst(layout.lanes))
            labelWidth = std::max(labelWidth, chart::labelWidth(l.ticks, l.step, fm));
    } else {
        yTicks = chart::tickValues(chart::firstTick(b.minY, stepY), stepY, b.maxY);
        labelWidth = chart::labelWidth(yTicks, stepY, fm);
    }
    // Room for the widest value label, so that none is cut at the window's edge.
    layout.left = chart::leftRoom(labelWidth, fm);
    layout.right = chart::rightRoom(s.xLabel, fm);
    const chart::PlotFrame frame = chart::plotFrame(
        b.minX, b.maxX, b.minY, b.maxY, s.width, s.height, layout.left, layout.right, fm.height());
    chart::frameLanes(layout.lanes, frame, s.height);

    painter.beginNativePainting();
    glEnable(GL_MULTISAMPLE);
    glClearColor(float(s.backgroundColor.redF()), float(s.backgroundColor.greenF()),
                 float(s.backgroundColor.blueF()), float(s.backgroundColor.alphaF()));
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Without the program that the grid and the blended paths need, the text still tells
    // the axes and the series.
    if (programReady)
        drawGl(store, view, s, layout, xTicks, yTicks);
    painter.endNativePainting();

    painted.frame = frame;
    painted.width = s.width;
    painted.height = s.height;
    painted.bounds = b;
    painted.lanes = layout.lanes;
    drawText(painter, store, s, layout, xTicks, stepX, yTicks, stepY, frame, painted);
    drawTimeLine(painter, store, view, s, painted);
    return painted;
}

void ChartPaint::drawGl(ChartStore &store, const ChartView &view, const Settings &s,
                        const Layout &layout, const QVector<double> &xTicks,
                        const QVector<double> &yTicks)
{
    ChartPaintPlan::Input in;
    in.bounds = layout.bounds;
    in.left = layout.left;
    in.right = layout.right;
    in.lanes = layout.lanes;
    in.xTicks = xTicks;
    in.yTicks = yTicks;
    in.width = s.width;
    in.height = s.height;
    in.devicePixelRatio = s.devicePixelRatio;
    in.textHeight = QFontMetrics(s.font).height();
    in.drawLimit = s.drawLimit;
    in.programMinX = programMinX;
    in.rasterUse = rasterUse;
    in.rasterPossible = blitterReady;
    in.softwareRenderer = softwareRenderer;
    in.liveRaster = s.drawPoints && !s.steps;
    // Every visible series' new points are uploaded as the plan meets it; one whose ring the
    // GL cannot make is not drawn.
    const ChartPaintPlan plan =
        ChartPaintPlan::make(store, view, in, blocks, [this](const ChartSeries &g) {
            GpuRing &ring = rings[g.id];
            upload(ring, g);
            return ring.buffer.isCreated();
        });
    QImage picture;
    QRect area;
    if (plan.rasterised) {
        // As many samples as the framebuffer that the GL draws in.
        GLint samples = 0;
        glGetIntegerv(GL_SAMPLES, &samples);
        picture = rasterJob->draw(plan, {s.drawLines, s.drawPoints, s.steps}, samples);
        area = rasterJob->area();
    } else {
        rasterJob->forgetLines(); // what they hold is of no use to a paint without the raster
    }
    const std::vector<FramePart> parts = frameParts(plan, s);
    submit(plan, view, s, parts, picture, area);
}

std::vector<ChartPaint::FramePart> ChartPaint::frameParts(const ChartPaintPlan &plan,
                                                          const Settings &s)
{
    // The thinned-out vertices of all series whose x never went back, so that one write
    // carries them.
    std::vector<FramePart> parts(plan.series.size());
    frameVertices.resize(0);
    for (size_t i = 0; i < plan.series.size(); ++i) {
        const ChartPaintPlan::Series &p = plan.series[i];
        if (p.path == ChartPaintPlan::Path::Raster && p.fade) {
            parts[i].fade = frameVertices.size() / 2;
            frameVertices << p.fadeFrom[0] << p.fadeFrom[1] << p.fadeTo[0] << p.fadeTo[1];
        } else if (p.path == ChartPaintPlan::Path::Thin) {
            parts[i] = thinOut(*p.g, p.points, plan.edge, s, plan.pixelsX,
                               p.lane < 0 ? plan.pixelsY : plan.lanePixelsY[size_t(p.lane)]);
        } else if (p.path == ChartPaintPlan::Path::Ring && s.steps && s.drawLines) {
            parts[i].stepLine = frameVertices.size() / 2;
            chart::appendSteps(p.points, 0, frameVertices);
            parts[i].stepCount = frameVertices.size() / 2 - parts[i].stepLine;
        }
    }
    frameBuffer.bind();
    if (frameVertices.size() > frameBufferFloats) {
        frameBufferFloats = std::max(int(frameVertices.size()), 2 * frameBufferFloats);
        frameBuffer.allocate(frameBufferFloats * int(sizeof(float)));
    }
    if (!frameVertices.isEmpty())
        frameBuffer.write(0, frameVertices.constData(), frameVertices.size() * int(sizeof(float)));
    frameBuffer.release();
    return parts;
}

void ChartPaint::submit(const ChartPaintPlan &plan, const ChartView &view, const Settings &s,
                        const std::vector<FramePart> &parts, const QImage &picture,
                        const QRect &pictureArea)
{
    const QMatrix4x4 &matrix = plan.matrix;
    const float edge = plan.edge;
    const float noEdge = -std::numeric_limits<float>::max();
    const bool lookingBack = plan.lookingBack;
    const QVector<chart::Lane> &lanes = plan.lanes;
    const int h = s.height;
    // Opaque vertices in one colour; without their own program, the other one draws them with
    // nothing faded.
    QOpenGLShaderProgram *opaque = solidReady ? solidProgram : program;
    const int opaqueColor = solidReady ? solidColorLocation : lineColorLocation;
    if (solidReady) {
        solidProgram->bind();
        solidProgram->setUniformValue(solidMatrixLocation, matrix);
    }
    program->bind();
    program->setUniformValue(matrixLocation, matrix);
    program->setUniformValue(minXLocation, edge);
    program->enableAttributeArray(vertexLocation);
    // Nothing is drawn into the value labels' strip. A look back is cut at the plot's edges;
    // live, the newest point at the right edge and the points at the value bounds are whole,
    // and lanes are cut at their bands.
    const qreal dpr = s.devicePixelRatio;
    const QRectF &plotRect = plan.plotRect;
    const int overhang = lookingBack ? 0 : int(chart::PointSize / 2) + 1;
    const int overhangY = lanes.isEmpty() ? overhang : 0;
    auto scissor = [&](double top, double bottom, double side = 0) {
        const int left = firstPixel((plotRect.left() - side) * dpr);
        const int right = endPixel((plotRect.right() + std::max<double>(side, overhang)) * dpr);
        const int first = firstPixel(top * dpr);
        const int end = endPixel(bottom * dpr);
        glScissor(left, int(std::lround(h * dpr)) - end, std::max(0, right - left),
                  std::max(0, end - first));
    };
    glEnable(GL_SCISSOR_TEST);
    scissor(plotRect.top() - overhangY, plotRect.bottom() + overhangY);

    bool rasterDrawn = false;
    for (size_t i = 0; i < plan.series.size(); ++i) {
        const ChartPaintPlan::Series &p = plan.series[i];
        const ChartSeries *g = p.g;
        if (!g)
            continue;
        const FramePart &part = parts[i];
        const int lane = p.lane;
        if (lane >= 0) {
            scissor(lanes.at(lane).top, lanes.at(lane).bottom);
            const QMatrix4x4 &m = plan.laneMatrices[size_t(lane)];
            if (solidReady) {
                solidProgram->bind();
                solidProgram->setUniformValue(solidMatrixLocation, m);
            }
            program->bind();
            program->setUniformValue(matrixLocation, m);
        }
        if (p.path == ChartPaintPlan::Path::Raster) {
            // The picture of all rastered series, where the first of them is drawn.
            if (!rasterDrawn) {
                // Live, each rastered series' one segment across the left edge keeps its
                // fade, under the picture as under the series' own body.
                program->setUniformValue(minXLocation, edge);
                frameBuffer.bind();
                program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
                glEnable(GL_BLEND);
                for (int k : plan.rasterOrder) {
                    if (parts[size_t(k)].fade < 0)
                        continue;
                    glLineWidth(plan.series[size_t(k)].g->width);
                    program->setUniformValue(lineColorLocation, plan.series[size_t(k)].g->color);
                    glDrawArrays(GL_LINES, parts[size_t(k)].fade, 2);
                }
                frameBuffer.release();
                drawRaster(picture, pictureArea, s);
                rasterDrawn = true;
                program->bind();
                program->enableAttributeArray(vertexLocation);
            }
            continue;
        }
        glLineWidth(g->width);
        if (p.path == ChartPaintPlan::Path::Thin) {
            frameBuffer.bind();
            program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
            if (part.fade >= 0) {
                // The one segment across the left edge keeps its fade.
                program->bind();
                program->setUniformValue(lineColorLocation, g->color);
                glEnable(GL_BLEND);
                glDrawArrays(GL_LINES, part.fade, 2);
            }
            opaque->bind();
            opaque->setUniformValue(opaqueColor, g->color);
            if (solidReady)
                glDisable(GL_BLEND);
            else
                program->setUniformValue(minXLocation, noEdge);
            if (part.lineCount > 0)
                glDrawArrays(part.segments ? GL_LINES : GL_LINE_STRIP, part.line, part.lineCount);
            if (part.pointCount > 0)
                glDrawArrays(GL_TRIANGLES, part.points, part.pointCount);
            if (!solidReady)
                program->setUniformValue(minXLocation, edge);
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
        GpuRing &gpu = rings[g->id];
        gpu.buffer.bind();
        program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
        if (s.drawLines && !s.steps) {
            const auto spans = chart::drawSpans(endPos, count, g->capacity, plan.limit, true);
            for (const chart::DrawSpan &d : spans)
                glDrawArrays(GL_LINE_STRIP, d.first, d.count);
        }
        if (s.drawPoints) {
            const auto spans = chart::drawSpans(endPos, count, g->capacity, plan.limit, false);
            for (const chart::DrawSpan &d : spans)
                glDrawArrays(GL_POINTS, d.first, d.count);
        }
        gpu.buffer.release();
    }
    // The grid's lines at the plot's edges, whole.
    scissor(plotRect.top() - overhangY - 1, plotRect.bottom() + overhangY + 1, 1);
    if (!lanes.isEmpty()) {
        program->bind();
        program->setUniformValue(matrixLocation, matrix);
    }

    program->bind();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(1.0f);
    program->setUniformValue(lineColorLocation, QVector4D(0, 0, 0, 0.5f));
    // Set after the series: the live view's are cut at the previous live paint's left edge.
    program->setUniformValue(minXLocation, plan.relMinX);
    if (!lookingBack)
        programMinX = s.bounds.minX;
    gridBuffer.bind();
    const int gridFloats = plan.gridFloats;
    const int allFloats = std::min(int(plan.grid.size()), chart::GridFloats);
    gridBuffer.write(0, plan.grid.constData(), allFloats * int(sizeof(float)));
    program->setAttributeBuffer(vertexLocation, GL_FLOAT, 0, 2, BytesPerPoint);
    glDrawArrays(GL_LINES, 0, gridFloats / 2);
    if (allFloats > gridFloats) {
        program->setUniformValue(lineColorLocation, QVector4D(0, 0, 0, 0.8f));
        glDrawArrays(GL_LINES, gridFloats / 2, (allFloats - gridFloats) / 2);
    }
    gridBuffer.release();
    glDisable(GL_SCISSOR_TEST);
    program->disableAttributeArray(vertexLocation);
    program->release();
}

void ChartPaint::drawText(QPainter &painter, const ChartStore &store, const Settings &s,
                          const Layout &layout, const QVector<double> &xTicks, double stepX,
                          const QVector<double> &yTicks, double stepY,
                          const chart::PlotFrame &frame, ChartView::Painted &painted)
{
    const QFontMetrics fm(s.font);
    const ChartView::Bounds &b = layout.bounds;
    QVector<chart::TickLabel> yLabels;
    if (layout.lanes.isEmpty()) {
        yLabels = chart::valueLabels(yTicks, stepY, b.minX, frame, s.width, s.height, fm);
    } else {
        // Each lane's labels, those that stay within its band but for the few rows that
        // the gap between labels leaves free.
        const double slack = chart::LabelGap / 2;
        for (const chart::Lane &l : layout.lanes)
            for (const chart::TickLabel &label :
                 chart::valueLabels(l.ticks, l.step, b.minX, l.frame, s.width, s.height, fm))
                if (label.rect.top() >= l.top - slack && label.rect.bottom() <= l.bottom + slack)
                    yLabels << label;
    }
    const chart::LabelLayout labels = chart::layoutLabels(xTicks, stepX, yLabels, s.xLabel, b.maxX,
                                                          b.minY, frame, s.width, s.height, fm);
    for (const chart::TickLabel &l : labels.y)
        painter.drawText(l.origin, l.text);
    for (const chart::TickLabel &l : labels.x)
        painter.drawText(l.origin, l.text);
    painter.drawText(labels.axis.origin, s.xLabel);
    if (!layout.lanes.isEmpty())
        drawLanes(painter, layout, frame, s);

    QPointF legend = chart::toPixel(frame, b.minX, b.maxY, s.width, s.height) - QPointF(0, 4);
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

void ChartPaint::drawLanes(QPainter &painter, const Layout &layout, const chart::PlotFrame &frame,
                           const Settings &s)
{
    const QFontMetrics fm(s.font);
    const ChartView::Bounds &b = layout.bounds;
    const double left = chart::toPixel(frame, b.minX, 0, s.width, s.height).x();
    const double right = chart::toPixel(frame, b.maxX, 0, s.width, s.height).x();
    painter.save();
    // Each band's name in its series' colour, in its upper left corner, over a pale ground
    // that keeps it readable across the lines; the grounds first, so that the painter changes
    // its state less.
    QVector<QRectF> boxes;
    QVector<QString> names;
    for (const chart::Lane &l : layout.lanes) {
        const QString name = fm.elidedText(l.range.name, Qt::ElideRight, int(right - left) - 8);
        const QRectF box(left + 3, l.top + 2, fm.horizontalAdvance(name) + 4, fm.height());
        boxes << (box.bottom() > l.bottom ? QRectF() : box);
        names << name;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 170));
    for (const QRectF &box : qAsConst(boxes))
        if (!box.isNull())
            painter.drawRect(box);
    for (int i = 0; i < boxes.size(); ++i) {
        if (boxes.at(i).isNull())
            continue;
        painter.setPen(layout.lanes.at(i).range.color);
        painter.drawText(QPointF(boxes.at(i).left() + 2, boxes.at(i).top() + fm.ascent()),
                         names.at(i));
    }
    painter.restore();
}

void ChartPaint::drawTimeLine(QPainter &painter, const ChartStore &store, const ChartView &view,
                              const Settings &s, ChartView::Painted &painted)
{
    if (!s.hover)
        return;
    const ChartView::Bounds &b = painted.bounds;
    const QPointF topLeft = chart::toPixel(painted.frame, b.minX, b.maxY, s.width, s.height);
    const QPointF bottomRight = chart::toPixel(painted.frame, b.maxX, b.minY, s.width, s.height);
    const QRectF plot(topLeft, bottomRight);
    if (!plot.contains(s.hoverAt))
        return;
    const chart::PlotFrame &f = painted.frame;
    const double t = f.left + s.hoverAt.x() * (double(f.right) - f.left) / s.width;
    painted.time = view.valuesAt(store, s.drawLimit, t);

    const QFontMetrics fm(s.font);
    QStringList lines{chart::timeText(t, s.xLabel, chart::timeDecimals(double(b.maxX) - b.minX))};
    for (const ChartView::TimeValue &v : qAsConst(painted.time.values))
        lines << chart::valueText(v.name, v.found, v.y);
    int textWidth = 0;
    for (const QString &line : qAsConst(lines))
        textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    const int pad = 4;
    QRectF box(0, 0, textWidth + 2 * pad, lines.size() * fm.height() + 2 * pad);
    // Right of the line, or left of it where the plot ends.
    const double x = s.hoverAt.x();
    box.moveTopLeft(
        QPointF(x + box.width() + 8 <= plot.right() ? x + 8 : x - 8 - box.width(), plot.top() + 4));

    painter.save();
    painter.setPen(QPen(QColor(0, 0, 0, 128), 1));
    // Down the middle of the pointer's pixel column.
    const double column = std::floor(x) + 0.5;
    painter.drawLine(QPointF(column, plot.top()), QPointF(column, plot.bottom()));
    painter.setPen(QColor(160, 160, 160));
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRect(box);
    QPointF baseline = box.topLeft() + QPointF(pad, pad + fm.ascent());
    for (int i = 0; i < lines.size(); ++i) {
        painter.setPen(i == 0 ? QColor(Qt::black) : painted.time.values.at(i - 1).color);
        painter.drawText(baseline, lines.at(i));
        baseline.ry() += fm.height();
    }
    painter.restore();
}
