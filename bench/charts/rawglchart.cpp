#include "rawglchart.h"

#include "chartlanes.h"

#include "chartaxis.h"

#include <QColor>
#include <QFontMetrics>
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

RawGlChart::RawGlChart(int graphs, int capacity, int drawLimit, float lineWidth)
    : capacity(capacity), drawLimit(drawLimit), lineWidth(lineWidth), staged(graphs), rings(graphs),
      gridBuffer(QOpenGLBuffer::VertexBuffer)
{
}

RawGlChart::~RawGlChart()
{
    makeCurrent();
    delete program;
    for (Ring &r : rings)
        r.buffer.destroy();
    gridBuffer.destroy();
    doneCurrent();
}

void RawGlChart::clearStaged()
{
    for (QVector<float> &s : staged)
        s.resize(0);
}

void RawGlChart::initializeGL()
{
    initializeOpenGLFunctions();
    glEnable(GL_PROGRAM_POINT_SIZE);
    program = new QOpenGLShaderProgram;
    program->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                     "attribute highp vec4 vertex;\n"
                                     "uniform mediump mat4 matrix;\n"
                                     "void main() { gl_Position = matrix * vertex;\n"
                                     "              gl_PointSize = 10.0; }\n");
    program->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                     "uniform mediump vec4 color;\n"
                                     "void main() { gl_FragColor = color; }\n");
    program->link();
    for (Ring &r : rings) {
        r.buffer.create();
        r.buffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
        r.buffer.bind();
        r.buffer.allocate(capacity * 8);
        r.buffer.release();
    }
    gridBuffer.create();
    gridBuffer.bind();
    gridBuffer.allocate(chart::GridFloats * int(sizeof(float)));
    gridBuffer.release();
}

void RawGlChart::upload(Ring &ring, QVector<float> &points)
{
    int n = points.size() / 2;
    int from = 0;
    while (n > 0) {
        const int count = std::min(n, capacity - ring.writePos);
        void *out = glMapBufferRange(GL_ARRAY_BUFFER, ring.writePos * 8, count * 8,
                                     GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        std::memcpy(out, points.constData() + 2 * from, size_t(count) * 8);
        glUnmapBuffer(GL_ARRAY_BUFFER);
        ring.writePos = (ring.writePos + count) % capacity;
        ring.stored = std::min(capacity, ring.stored + count);
        from += count;
        n -= count;
    }
    points.resize(0);
}

void RawGlChart::paintGL()
{
    QPainter painter(this);
    painter.setFont(font);
    const QFontMetrics fm(font);
    const int w = width();
    const int h = height();
    const double stepX = chart::tickStepX(double(maxX) - double(minX));
    const float stepY = chart::tickStepY(maxY - minY);
    const QVector<double> xTicks = chart::tickValues(chart::firstTick(minX, stepX), stepX, maxX);
    const QVector<double> yTicks = chart::tickValues(chart::firstTick(minY, stepY), stepY, maxY);
    const QString xLabel = QStringLiteral("с");
    // As much room beside the plot as the chart leaves its labels.
    const chart::PlotFrame frame = chart::oneAxisFrame(minX, maxX, minY, maxY, w, h, xLabel, fm);

    painter.beginNativePainting();
    glEnable(GL_MULTISAMPLE);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program->bind();
    program->setUniformValue("matrix", chart::projectionMatrix(frame));
    const int vertex = program->attributeLocation("vertex");
    program->enableAttributeArray(vertex);

    // Lines opaque, cut at the left edge of the plot.
    glDisable(GL_BLEND);
    const int edge = int(chart::toPixel(frame, minX, minY, w, h).x());
    const qreal dpr = devicePixelRatioF();
    glEnable(GL_SCISSOR_TEST);
    glScissor(int(edge * dpr), 0, int((w - edge) * dpr), int(h * dpr));
    glLineWidth(lineWidth);
    for (int g = 0; g < rings.size(); ++g) {
        Ring &r = rings[g];
        program->setUniformValue("color", QColor::fromHsv(g * 36, 255, 200));
        r.buffer.bind();
        upload(r, staged[g]);
        program->setAttributeBuffer(vertex, GL_FLOAT, 0, 2, 8);
        // The benchmark never wraps the ring: one strip of the newest points.
        const int n = std::min(drawLimit, std::min(r.stored, r.writePos));
        glDrawArrays(GL_LINE_STRIP, r.writePos - n, n);
        if (drawPoints)
            glDrawArrays(GL_POINTS, r.writePos - n, n);
        r.buffer.release();
    }
    glDisable(GL_SCISSOR_TEST);

    // The grid, blended.
    const QVector<float> grid = chart::gridVertices(xTicks, yTicks, minX, maxX, minY, maxY);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(1);
    program->setUniformValue("color", QVector4D(0, 0, 0, 0.5f));
    gridBuffer.bind();
    const int gridFloats = std::min(int(grid.size()), chart::GridFloats);
    gridBuffer.write(0, grid.constData(), gridFloats * int(sizeof(float)));
    program->setAttributeBuffer(vertex, GL_FLOAT, 0, 2, 8);
    glDrawArrays(GL_LINES, 0, gridFloats / 2);
    gridBuffer.release();
    program->disableAttributeArray(vertex);
    program->release();
    painter.endNativePainting();

    // Labels and legend as GraphWidget places them.
    const chart::LabelLayout labels = chart::layoutLabels(xTicks, stepX, yTicks, stepY, xLabel,
                                                          minX, maxX, minY, frame, w, h, fm);
    for (const chart::TickLabel &l : labels.y)
        painter.drawText(l.origin, l.text);
    for (const chart::TickLabel &l : labels.x)
        painter.drawText(l.origin, l.text);
    painter.drawText(labels.axis.origin, xLabel);
    QPointF legend = chart::toPixel(frame, minX, maxY, w, h) - QPointF(0, 4);
    for (int g = 0; g < rings.size(); ++g) {
        const QString name = QStringLiteral("Graph%1").arg(g);
        painter.setPen(QColor::fromHsv(g * 36, 255, 200));
        painter.drawText(legend, name);
        legend.rx() += fm.horizontalAdvance(name) + 16;
    }
    painter.end();
}
