// Renders the raster resources of visuals from their SVG sources:
//   art/graph.svg     -> graph.png      (32 x 32, with alpha)
//   art/qzvisuals.svg -> qzVisuals.png  (48 x 48, with alpha)
//                     -> qzVisuals.ico  (48, 32 and 16 pixels, each in 8-bit and 32-bit colour)
// Usage: artgen <resources folder>. Built and run by generate.sh.

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

QImage render(const QString &svg, int size)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "artgen: cannot read %s\n", qPrintable(svg));
        return QImage();
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// The AND mask of an icon image: one bit per pixel, set where the pixel is transparent, rows
// bottom-up and padded to 32 bits.
QByteArray andMask(const QImage &image, int alphaThreshold)
{
    const int stride = ((image.width() + 31) / 32) * 4;
    QByteArray mask(stride * image.height(), '\0');
    for (int y = 0; y < image.height(); ++y) {
        char *row = mask.data() + (image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) < alphaThreshold)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
    }
    return mask;
}

QByteArray infoHeader(const QImage &image, quint16 bitCount, quint32 imageBytes, quint32 colours)
{
    QByteArray out;
    put32(out, 40);
    put32(out, quint32(image.width()));
    put32(out, quint32(image.height() * 2)); // the colour rows and the mask rows
    put16(out, 1);
    put16(out, bitCount);
    put32(out, 0); // uncompressed
    put32(out, imageBytes);
    put32(out, 0);
    put32(out, 0);
    put32(out, colours);
    put32(out, 0);
    return out;
}

// 32-bit entry: straight (not premultiplied) BGRA rows, bottom-up.
QByteArray bitmap32(const QImage &image)
{
    QByteArray pixels;
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            pixels.append(char(qBlue(p))).append(char(qGreen(p))).append(char(qRed(p)));
            pixels.append(char(qAlpha(p)));
        }
    const QByteArray mask = andMask(image, 1);
    return infoHeader(image, 32, quint32(pixels.size() + mask.size()), 0) + pixels + mask;
}

// A palette of at most `count` colours for `colours`, by median cut: the box of colours with
// the widest channel is split at its median until there are enough boxes; each box gives its
// mean.
QVector<QRgb> medianCut(QVector<QRgb> colours, int count)
{
    struct Box
    {
        int begin, end;
    };
    auto channel = [](QRgb c, int k) { return k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c); };
    auto widest = [&](const Box &b, int *range) {
        int best = 0;
        *range = -1;
        for (int k = 0; k < 3; ++k) {
            int lo = 255, hi = 0;
            for (int i = b.begin; i < b.end; ++i) {
                lo = qMin(lo, channel(colours[i], k));
                hi = qMax(hi, channel(colours[i], k));
            }
            if (hi - lo > *range) {
                *range = hi - lo;
                best = k;
            }
        }
        return best;
    };
    QVector<Box> boxes{{0, colours.size()}};
    while (boxes.size() < count) {
        int pick = -1, pickRange = 0, pickChannel = 0;
        for (int i = 0; i < boxes.size(); ++i) {
            int range = 0;
            const int k = widest(boxes[i], &range);
            if (boxes[i].end - boxes[i].begin > 1 && range > pickRange) {
                pick = i;
                pickRange = range;
                pickChannel = k;
            }
        }
        if (pick < 0)
            break;
        Box &b = boxes[pick];
        std::sort(colours.begin() + b.begin, colours.begin() + b.end, [&](QRgb a, QRgb c) {
            return channel(a, pickChannel) < channel(c, pickChannel);
        });
        const int middle = (b.begin + b.end) / 2;
        boxes.append({middle, b.end});
        boxes[pick].end = middle;
    }
    QVector<QRgb> palette;
    for (const Box &b : qAsConst(boxes)) {
        qint64 r = 0, g = 0, bl = 0;
        for (int i = b.begin; i < b.end; ++i) {
            r += qRed(colours[i]);
            g += qGreen(colours[i]);
            bl += qBlue(colours[i]);
        }
        const qint64 n = qMax(1, b.end - b.begin);
        palette.append(qRgb(int(r / n), int(g / n), int(bl / n)));
    }
    return palette;
}

int nearest(const QVector<QRgb> &palette, QRgb c)
{
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < palette.size(); ++i) {
        const int dr = qRed(c) - qRed(palette[i]);
        const int dg = qGreen(c) - qGreen(palette[i]);
        const int db = qBlue(c) - qBlue(palette[i]);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// 8-bit entry: a 256-colour palette (index 0 black, for the transparent pixels); pixels at
// least half opaque keep their colour, the others are transparent through the mask.
QByteArray bitmap8(const QImage &image)
{
    QVector<QRgb> opaque;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= 128)
                opaque.append(image.pixel(x, y) | 0xFF000000u);
    const QVector<QRgb> chosen = medianCut(opaque, 255);
    QVector<QRgb> palette = QVector<QRgb>{qRgb(0, 0, 0)} + chosen;
    palette.resize(256);

    QByteArray colours;
    for (QRgb c : qAsConst(palette))
        colours.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
    const int stride = ((image.width() + 3) / 4) * 4;
    QByteArray pixels(stride * image.height(), '\0');
    for (int y = 0; y < image.height(); ++y) {
        char *row = pixels.data() + (image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) >= 128)
                row[x] = char(1 + nearest(chosen, p));
        }
    }
    const QByteArray mask = andMask(image, 128);
    return infoHeader(image, 8, quint32(pixels.size() + mask.size()), 256) + colours + pixels +
           mask;
}

QByteArray iconFile(const QString &svg, const QList<int> &sizes)
{
    QList<QPair<QImage, quint16>> entries;
    for (quint16 bits : {quint16(8), quint16(32)})
        for (int size : sizes)
            entries.append({render(svg, size), bits});

    QByteArray dir;
    put16(dir, 0);
    put16(dir, 1); // icon
    put16(dir, quint16(entries.size()));
    QByteArray data;
    quint32 offset = quint32(6 + 16 * entries.size());
    for (const auto &entry : qAsConst(entries)) {
        const QImage &image = entry.first;
        const QByteArray bmp = entry.second == 8 ? bitmap8(image) : bitmap32(image);
        dir.append(char(image.width())).append(char(image.height()));
        dir.append('\0').append('\0'); // 256 colours or more; reserved
        put16(dir, 1);
        put16(dir, entry.second);
        put32(dir, quint32(bmp.size()));
        put32(dir, offset);
        offset += quint32(bmp.size());
        data += bmp;
    }
    return dir + data;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool writePng(const QString &svg, int size, const QString &path)
{
    const QImage image = render(svg, size);
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: artgen <resources folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString logo = dir + QStringLiteral("/art/qzvisuals.svg");
    bool ok =
        writePng(dir + QStringLiteral("/art/graph.svg"), 32, dir + QStringLiteral("/graph.png"));
    ok = writePng(logo, 48, dir + QStringLiteral("/qzVisuals.png")) && ok;
    ok = writeFile(dir + QStringLiteral("/qzVisuals.ico"), iconFile(logo, {48, 32, 16})) && ok;
    return ok ? 0 : 1;
}
