#pragma once

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QVector>

class QOpenGLShaderProgram;

// The near-limit baseline for the chart benchmark: one ring buffer per graph, staged points
// uploaded with mapped-range writes, one line strip per graph, nothing else drawn.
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
    float minX = 0, maxX = 1, minY = 0, maxY = 1;
};
