#pragma once

#include "chartblocks.h"
#include "chartlanes.h"
#include "chartpaintplan.h"
#include "chartstore.h"
#include "chartview.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>

class ChartRasterJob;
class QOpenGLShader;
class QOpenGLShaderProgram;
class QOpenGLTextureBlitter;
class QPainter;

// The chart's GL side: its programs and buffers, one GPU ring per series that mirrors the
// store's ring, and the paint. Each paint is planned without GL (ChartPaintPlan: the
// projection, the grid, each series' slice and path); a dense look back is drawn on the CPU by
// a ChartRasterJob and shown as one texture; this class uploads, thins out and submits the
// rest: background, each series by its path (thinned out and opaque from this paint's
// vertices, blended from its GPU ring, or as steps), the grid; then, with a QPainter, tick
// labels, the x label, the legend and the time line with its read-out.
class ChartPaint : protected QOpenGLFunctions
{
public:
    // The shaders' sources: the program that fades points left of the window's edge, and the
    // one that draws opaque vertices in one colour.
    struct Sources
    {
        const char *vertex;
        const char *fragment;
        const char *solidVertex;
        const char *solidFragment;
    };
    static Sources defaultSources();

    // What a paint draws besides the store's series.
    struct Settings
    {
        ChartView::Bounds bounds;
        QColor backgroundColor;
        QFont font;
        QString xLabel;
        int drawLimit = 0;
        bool drawLines = true;
        bool drawPoints = true;
        bool steps = false;
        // With lanes: each visible series' value range, top to bottom; empty for one axis.
        QVector<chart::LaneRange> lanes;
        bool listHidden = false; // hidden series keep a grey legend entry
        // Where the pointer rests, for the time line and the values at its time.
        bool hover = false;
        QPointF hoverAt;
        int width = 0;
        int height = 0;
        qreal devicePixelRatio = 1;
    };

    ChartPaint();
    ~ChartPaint();
    ChartPaint(const ChartPaint &) = delete;
    ChartPaint &operator=(const ChartPaint &) = delete;

    // Compiles the two shaders and links them into program, logging whatever fails; true
    // when the program can draw. Needs a current context.
    static bool buildProgram(QOpenGLShaderProgram &program, QOpenGLShader &vertex,
                             QOpenGLShader &fragment, const char *vertexSource,
                             const char *fragmentSource);

    // Makes the programs and buffers from `sources`; the context is current. Without the
    // opaque program, the other draws everything; without that one, only the text is drawn.
    void initialize();
    Sources sources = defaultSources();
    // Where a look back is drawn on the CPU (ChartRasterJob) and shown as one texture: by
    // default only on a renderer without a GPU (chart::isSoftwareRenderer), and there only when
    // the view's opaque graphs hold more than chart::RasterDensity points per pixel column of
    // the plot. A GL rasteriser on the CPU pays for every segment of the thinned-out lines,
    // and a dense view has a few in every pixel column; a GPU draws them for next to nothing,
    // and the raster would only cost CPU time. On such a renderer the live view with points is
    // rastered too: the squares' union is many large triangles, which cost it more than the
    // raster (lines alone cost it less). Always and Never, for tests, draw every look back, and
    // every live view with points, either way.
    using RasterUse = chart::RasterUse;
    RasterUse rasterUse = RasterUse::SoftwareRenderer;
    // Whether the context's renderer is a software rasteriser; set by initialize.
    bool isSoftwareRenderer() const { return softwareRenderer; }
    bool isInitialized() const { return initialized; }
    // Frees every GL object; the context is current. The GPU rings are made again, from the
    // store, by the next paint on a new context.
    void release();
    // Frees the GPU ring of the series with that id; the context is current.
    void releaseRing(int id);
    // The GPU ring of the series with that id, or null before a paint made it.
    const QOpenGLBuffer *ring(int id) const;

    // Paints with the context current and the painter begun on the widget; may move the store's
    // origin to keep floats precise near the window.
    ChartView::Painted paint(QPainter &painter, ChartStore &store, const ChartView &view,
                             const Settings &settings);

private:
    // A series' GPU ring and how far it follows the store's.
    struct GpuRing
    {
        QOpenGLBuffer buffer{QOpenGLBuffer::VertexBuffer};
        int capacity = 0;
        qint64 synced = 0;    // the series' `added` at the last upload
        quint32 epoch = 0;    // and its epoch
        bool empty = true;    // nothing uploaded yet
        bool refused = false; // the last mapping was refused; logged once per run of them
    };
    // Where a series' vertices for this paint lie in frameVertices; counts of 0 draw nothing.
    struct FramePart
    {
        int fade = -1; // first of the two vertices of the segment across the left edge
        int line = 0;
        int lineCount = 0;
        int points = 0;
        int pointCount = 0;
        bool segments = false; // the line as separate segments, not a strip
        // Steps of a series drawn blended, from frameVertices; its points come from the ring.
        int stepLine = 0;
        int stepCount = 0;
    };

    // Copies what the GPU ring lacks of the series' ring, in at most two mapped writes.
    void upload(GpuRing &gpu, const ChartSeries &g);
    // This paint's vertices of a series whose x never went back: the points from the last one
    // left of the edge on, thinned out to what shows in pixels.
    FramePart thinOut(const ChartSeries &g, const chart::RingPoints &points, float edge,
                      const Settings &s, const chart::ColumnMap &pixelsX,
                      const chart::ColumnMap &pixelsY);
    // Every series' vertices of this paint, by its path, in frameVertices, and their write to
    // the frame buffer.
    std::vector<FramePart> frameParts(const ChartPaintPlan &plan, const Settings &s);
    // Draws the raster's picture into the framebuffer, over `area`.
    void drawRaster(const QImage &picture, const QRect &area, const Settings &s);
    // Where a paint puts the plot: its bounds (with lanes, values 0..1 stand for its rows),
    // the room beside it, and the lanes.
    struct Layout
    {
        ChartView::Bounds bounds;
        int left = 0;
        int right = 0;
        QVector<chart::Lane> lanes;
    };
    void drawText(QPainter &painter, const ChartStore &store, const Settings &s,
                  const Layout &layout, const QVector<double> &xTicks, double stepX,
                  const QVector<double> &yTicks, double stepY, const chart::PlotFrame &frame,
                  ChartView::Painted &painted);
    // Each lane's name at its band.
    void drawLanes(QPainter &painter, const Layout &layout, const chart::PlotFrame &frame,
                   const Settings &s);
    // Plans the series and the grid, rasters a dense look back, and submits them to GL.
    void drawGl(ChartStore &store, const ChartView &view, const Settings &s, const Layout &layout,
                const QVector<double> &xTicks, const QVector<double> &yTicks);
    // Submits the plan's series by their paths and then the grid, with the GL context's
    // functions.
    void submit(const ChartPaintPlan &plan, const ChartView &view, const Settings &s,
                const std::vector<FramePart> &parts, const QImage &picture,
                const QRect &pictureArea);
    // The vertical line at the pointer's time and every visible series' value there.
    void drawTimeLine(QPainter &painter, const ChartStore &store, const ChartView &view,
                      const Settings &s, ChartView::Painted &painted);

    QOpenGLShader *vertexShader = nullptr;   // owned; freed in release
    QOpenGLShader *fragmentShader = nullptr; // owned; freed in release
    QOpenGLShaderProgram *program = nullptr; // owned; freed in release
    // Opaque lines and points in one colour: no varying, drawn without blending.
    QOpenGLShaderProgram *solidProgram = nullptr; // owned; freed in release
    int solidMatrixLocation = -1;
    int solidColorLocation = -1;
    int vertexLocation = -1;
    int matrixLocation = -1;
    int lineColorLocation = -1;
    int minXLocation = -1;
    QOpenGLBuffer gridBuffer;
    // This paint's thinned-out vertices of every series; grows when a paint needs more.
    QOpenGLBuffer frameBuffer;
    int frameBufferFloats = 0;
    QVector<float> frameVertices;
    QVector<float> stepVertices;    // scratch of the steps before they are thinned out
    QHash<int, GpuRing> rings;      // by series id
    QHash<int, ChartBlocks> blocks; // by series id, of those whose x never went back
    // A dense look back, drawn on the CPU and shown as one texture.
    std::unique_ptr<ChartRasterJob> rasterJob; // owned; its threads end with it
    QOpenGLTextureBlitter *blitter = nullptr;  // owned; freed in release
    unsigned rasterTexture = 0;                // freed in release
    QSize rasterTextureSize;
    // The left edge the program holds: the series of a paint are cut at the previous paint's.
    double programMinX = 0;
    bool initialized = false;
    bool softwareRenderer = false;
    // Which programs compiled and linked.
    bool programReady = false;
    bool solidReady = false;
    bool blitterReady = false;
};
