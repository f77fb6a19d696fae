// Writes a loop of picture frames for the demo's image window: a shape moving on a circle and
// the frame number, as PNG or JPEG files frame-000.png, frame-001.png, ...
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtMath>

#include <cstdio>

// Checks all its options before touching the disk, then draws and saves the frames one by one,
// each from its index alone. The positions are spread evenly over one full turn, so playing the
// files in order and starting again gives a smooth loop. Bad options, a folder that can't be made
// or a file that can't be written end the program with status 1; frames written before a failure
// stay.
int main(int argc, char **argv)
{
    // Drawing into images needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plug-in is chosen while this object is constructed, so the variable has to be
    // set before it. The application object is also what makes fonts usable for the frame number.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes demo picture frames."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Output folder."),
                                       QStringLiteral("dir"));
    const QCommandLineOption countOption(QStringLiteral("count"),
                                         QStringLiteral("Number of frames (1-1000)."),
                                         QStringLiteral("n"), QStringLiteral("50"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Frame size, WIDTHxHEIGHT."),
                                        QStringLiteral("size"), QStringLiteral("480x270"));
    const QCommandLineOption formatOption(QStringLiteral("format"), QStringLiteral("png or jpg."),
                                          QStringLiteral("format"), QStringLiteral("png"));
    parser.addOptions({outOption, countOption, sizeOption, formatOption});
    parser.process(app);

    const QString out = parser.value(outOption);
    bool countOk = false;
    const int count = parser.value(countOption).toInt(&countOk);
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    bool wOk = false, hOk = false;
    // value() gives an empty string for a missing part, so "480" leaves hOk false instead of
    // reading past the list.
    const int w = size.value(0).toInt(&wOk);
    const int h = size.value(1).toInt(&hOk);
    const QString format = parser.value(formatOption);
    if (out.isEmpty() || !countOk || count < 1 || count > 1000 || size.size() != 2 || !wOk ||
        !hOk || w < 16 || h < 16 || w > 4096 || h > 4096 ||
        (format != QLatin1String("png") && format != QLatin1String("jpg"))) {
        std::fprintf(stderr, "qzframes: bad options; see --help\n");
        return 1;
    }
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "qzframes: cannot create %s\n", qPrintable(out));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        QImage image(w, h, QImage::Format_RGB32);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, h);
        sky.setColorAt(0, QColor(20, 40, 80));
        sky.setColorAt(1, QColor(60, 110, 160));
        p.fillRect(image.rect(), sky);
        // Dividing by count, not count - 1, keeps the last frame one step short of the first. With
        // 50 frames, frame 25 is at half a turn and frame 49 at 49/50.
        const double a = 2 * M_PI * i / count;
        // At 480x270, frame 0 has its centre at (240 + 144, 135) = (384, 135). An offset of 0.3
        // and a radius of at most 0.12 of each side keep the shape inside the picture.
        const QPointF c(w / 2.0 + w * 0.3 * qCos(a), h / 2.0 + h * 0.3 * qSin(a));
        const double r = qMin(w, h) * 0.12;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 170, 40));
        p.drawEllipse(c, r, r);
        // The shape was filled without an outline, but text is drawn with the pen, so one has to
        // be set again.
        p.setPen(Qt::white);
        QFont font = p.font();
        // A height of 270 gives 22 pixels; small frames stay at 12.
        font.setPixelSize(qMax(12, h / 12));
        p.setFont(font);
        p.drawText(QRectF(0, 0, w - 10, h - 6), Qt::AlignRight | Qt::AlignBottom,
                   QStringLiteral("frame %1").arg(i));
        p.end();
        // Padding to three digits makes the names sort in frame order; the highest index, 999,
        // still fits. save() picks the picture format from the suffix.
        const QString file = QDir(out).filePath(
            QStringLiteral("frame-%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(format));
        if (!image.save(file)) {
            std::fprintf(stderr, "qzframes: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    std::printf("%d frames in %s\n", count, qPrintable(out));
    return 0;
}
