// Pictures per second that one ImageWindow shows (decode, update step, one paint of an 800x600
// drawing area) against decoding alone with QImage::fromData, both measured here on one core.
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" bench_imagewindow [seconds per
// format, default 4]

#include "frameratecounter.h"
#include "imagewindow.h"
#include "redrawwidget.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace {

// A camera-like frame: gradients, shapes and fine texture, different for each index.
QImage frame(int index)
{
    QImage image(1280, 720, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 1280, 720);
    sky.setColorAt(0, QColor::fromHsv((index * 37) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((index * 37 + 180) % 360, 200, 90));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromHsv((i * 53 + index * 11) % 360, 180, 200, 160));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF((i * 97 + index * 23) % 1280, (i * 61 + index * 7) % 720), 20 + i,
                      12 + (i * 3) % 40);
    }
    p.end();
    quint32 noise = 12345u + quint32(index);
    for (int y = 0; y < 720; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < 1280; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int d = int(noise >> 28) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + d, 255), qBound(0, qGreen(c) + d, 255),
                           qBound(0, qBlue(c) + d, 255));
        }
    }
    return image;
}

QList<QByteArray> encodedFrames(const char *format)
{
    QList<QByteArray> frames;
    for (int i = 0; i < 8; ++i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        frame(i).save(&buffer, format, format[0] == 'J' ? 85 : -1);
        frames.append(bytes);
    }
    return frames;
}

// Runs `step` over the frames, round and round, for about `seconds`; returns pictures per
// second.
template <typename Step> double rate(const QList<QByteArray> &frames, double seconds, Step step)
{
    for (const QByteArray &bytes : frames)
        step(bytes); // warm-up
    QElapsedTimer timer;
    timer.start();
    qint64 count = 0;
    while (timer.nsecsElapsed() < qint64(seconds * 1e9))
        step(frames[int(count++ % frames.size())]);
    return double(count) * 1e9 / double(timer.nsecsElapsed());
}

struct PaintCounter : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;
};

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
#ifdef Q_OS_LINUX
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
#endif
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 4.0;
    const int rounds = 7;

    ImageWindow component;
    component.onCreate();
    component.redrawWidget->setFixedSize(800, 600);
    component.window->adjustSize();
    QCoreApplication::processEvents();
    PaintCounter paints;
    component.redrawWidget->installEventFilter(&paints);

    std::printf("ImageWindow, 1280x720 pictures into an 800x600 drawing area, one core\n");
    for (const char *format : {"JPG", "PNG"}) {
        const QList<QByteArray> frames = encodedFrames(format);
        qint64 size = 0;
        for (const QByteArray &f : frames)
            size += f.size();

        volatile int sink = 0;
        auto decodeOnly = [&](const QByteArray &bytes) {
            sink = sink + QImage::fromData(bytes).width();
        };
        auto show = [&](const QByteArray &bytes) {
            component.imageBytes = bytes;
            component.objectReceiveEvent(QStringLiteral("image"));
            // The queued update step, then the paint it asks for, as the event loop runs them.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
        };
        // Short alternating rounds, so that load from elsewhere on the machine falls on both
        // sides alike; the median round is reported.
        const int before = component.frameCounter->frameCount;
        paints.count = 0;
        QVector<double> decodeRates, showRates, ratios;
        for (int round = 0; round < rounds; ++round) {
            decodeRates.append(rate(frames, seconds / rounds, decodeOnly));
            showRates.append(rate(frames, seconds / rounds, show));
            ratios.append(decodeRates.last() / showRates.last());
        }
        const int shown = component.frameCounter->frameCount - before;
        if (shown == 0 || paints.count != shown) {
            std::fprintf(stderr, "%d pictures counted, %d paints\n", shown, paints.count);
            return 1;
        }
        std::printf("%s (%lld bytes each): decode alone %.1f pictures/s, shown %.1f pictures/s; "
                    "showing costs %.2f x decoding alone (rounds from %.2f to %.2f)\n",
                    format[0] == 'J' ? "JPEG" : "PNG ", size / frames.size(), median(decodeRates),
                    median(showRates), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
    }
    component.onDestroy();
    return 0;
}
