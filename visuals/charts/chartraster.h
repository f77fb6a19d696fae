#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRgb>
#include <QVector>

#include <climits>
#include <cstddef>
#include <vector>

// Lines and squares rasterised on the CPU at the samples a multisampled GL framebuffer draws
// with (4 a pixel, or 1 without multisampling), in layers drawn in order, and resolved to one
// picture. For a look back at many points: there the thinned-out geometry of a graph has a few
// turns in every pixel column, and a GL rasteriser without a GPU pays for each of its
// segments; here a pixel column costs the same however many turns cross it. Needs no GL
// context.
class ChartRaster
{
public:
    // Starts an empty picture of the framebuffer pixels in area (x to the right, y down), at
    // `samples` samples a pixel (4, or 1).
    void reset(const QRect &area, int samples);
    const QRect &area() const { return frame; }
    // Layers are 1 to 255; a later one covers an earlier one. What is drawn may be limited to
    // the picture's columns [firstColumn, endColumn): threads that each draw every layer into
    // columns of their own draw the same picture together.
    // A line `width` pixels wide through path (framebuffer pixels, x never going back), drawn
    // as GL draws wide lines with multisampling: each segment a rectangle that long and that
    // wide, ends square, nothing at the joins. Lines are prepared once and may be drawn in
    // parts.
    struct Line
    {
        // A segment's rectangle, with what makes its cover at x cheap.
        struct Rectangle
        {
            double x0, y0, x1; // x1: where the segment ends, which never goes back
            double dx, dy, len;
            double left, right; // its x extent
        };
        std::vector<Rectangle> rectangles;
        double half = 0;
        double right = 0; // of the rightmost rectangle
    };
    static Line prepare(const std::vector<QPointF> &path, double width);
    void line(const Line &line, quint8 layer, int firstColumn = 0, int endColumn = INT_MAX);
    // What lies between two staircases (framebuffer pixels, x never going back, a step two
    // vertices at the same x) that span the same x: low is nowhere below high in y.
    void band(const std::vector<QPointF> &low, const std::vector<QPointF> &high, quint8 layer,
              int firstColumn = 0, int endColumn = INT_MAX);
    // The picture, premultiplied RGBA: each pixel the mean of its samples, each the colour of
    // the layer that covered it last (colors[layer]), or transparent. resolveInto fills the
    // columns [firstColumn, endColumn) of such a picture of the area's size whose pixels lie at
    // bits, bytesPerLine apart: threads that fill columns of one picture share the pointer,
    // taken once before they start, as QImage::bits() detaches the picture.
    QImage resolve(const QVector<QRgb> &colors) const;
    void resolveInto(uchar *bits, std::ptrdiff_t bytesPerLine, const QVector<QRgb> &colors,
                     int firstColumn, int endColumn) const;

private:
    // Sample k of a pixel lies at (x + offsetX(k), y + offsetY(k)).
    double offsetX(int k) const;
    double offsetY(int k) const;
    // Sets the samples k of column c whose y lies within [low, high].
    void fill(int k, int c, double low, double high, quint8 layer);

    QRect frame;
    int sampleCount = 1;
    // Column by column, a word a pixel: its byte k (in memory order) the layer that covers
    // sample k, 0 for none; with one sample, every byte.
    std::vector<quint32> cover;
};

namespace chart {
// Whether a GL renderer rasterises on the CPU, by its GL_RENDERER and GL_VENDOR strings: Mesa's
// llvmpipe, softpipe and swrast ("Software Rasterizer"), and through Zink lavapipe; Google's
// SwiftShader; Microsoft's "GDI Generic" and Basic Render Driver; Apple's Software Renderer.
bool isSoftwareRenderer(const QByteArray &renderer, const QByteArray &vendor);
} // namespace chart
