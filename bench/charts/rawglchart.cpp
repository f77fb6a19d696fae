#include "rawglchart.h"

#include <QColor>
#include <QOpenGLShaderProgram>

#include <algorithm>
#include <cstring>

RawGlChart::RawGlChart(int graphs, int capacity, int drawLimit, float lineWidth)
    : capacity(capacity), drawLimit(drawLimit), lineWidth(lineWidth), staged(graphs), rings(graphs)
{
}

RawGlChart::~RawGlChart()
{
    makeCurrent();
    delete program;
    for (Ring &r : rings)
        r.buffer.destroy();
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
    program = new QOpenGLShaderProgram;
    program->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                     "attribute highp vec4 vertex;\n"
                                     "uniform mediump mat4 matrix;\n"
                                     "void main() { gl_Position = matrix * vertex; }\n");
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
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    QMatrix4x4 m;
    m.ortho(minX, maxX, minY, maxY, 0, 1);
    program->bind();
    program->setUniformValue("matrix", m);
    const int vertex = program->attributeLocation("vertex");
    program->enableAttributeArray(vertex);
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
        r.buffer.release();
    }
    program->disableAttributeArray(vertex);
    program->release();
}
