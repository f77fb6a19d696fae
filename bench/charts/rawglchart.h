#pragma once

#include <QFont>
#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QVector>

class QOpenGLShaderProgram;

// The naive floor for the chart benchmark: the picture GraphWidget draws, made the plain way.
// One ring buffer per graph, staged points uploaded with mapped-range writes, and every drawn
// point of each graph drawn as one opaque line strip (and as points), cut at the left edge of
// the plot with a scissor; then the same grid, tick labels, x label and legend. Multisampling
// is enabled on every paint, since QPainter's GL engine turns it off.
class RawGlChart : public QOpenGLWidget, protected QOpenGLExtraFunctions
{
public:
    RawGlChart(int graphs, int capacity, int drawLimit, float lineWidth);
    ~RawGlChart() override;

    void addPoint(int graph, float x, float y) { staged[graph] << x << y; }
    void setXRange(float min, float max)
    {
        minX = min;
        maxX = max;
    }
    void setYRange(float min, float max)
    {
        minY = min;
        maxY = max;
    }
    void clearStaged();

    QFont font;
    bool drawPoints = false;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    struct Ring
    {
        QOpenGLBuffer buffer;
        int writePos = 0;
        int stored = 0;
    };
    void upload(Ring &ring, QVector<float> &points);

    int capacity;
    int drawLimit;
    float lineWidth;
    QVector<QVector<float>> staged;
    QVector<Ring> rings;
    QOpenGLShaderProgram *program = nullptr; // owned; freed in the destructor
    QOpenGLBuffer gridBuffer;
    float minX = 0, maxX = 1, minY = 0, maxY = 1;
};
