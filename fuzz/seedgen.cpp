// Writes the seed corpora of the fuzz targets: small real replies, bodies, pictures, flows and
// command lines. Run from the fuzz build as `bin/fuzz_seedgen <repo>/fuzz/corpus`; the seeds it
// writes are kept in the repository, so it only needs to run again when a seed is added. The
// other files there (regression_*, icns_*) are inputs that a long run found, kept as found.
#include "bcisimulator.h"
#include "ev3command.h"
#include "ev3frames.h"
#include "taliomconnector.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <cstdio>
#include <limits>

namespace {

QDir corpus;

// A literal with zero bytes in it, without its terminating zero.
template <int N> QByteArray bytesOf(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

void write(const char *target, const QString &name, const QByteArray &bytes)
{
    corpus.mkpath(QLatin1String(target));
    QFile file(corpus.filePath(QLatin1String(target) + QLatin1Char('/') + name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "fuzz_seedgen: cannot write %s\n", qPrintable(file.fileName()));
}

// A reply as the brick sends it: length, counter, type, global bytes.
QByteArray reply(quint16 counter, quint8 type, const QByteArray &globals)
{
    QByteArray bytes(5, '\0');
    qToLittleEndian<quint16>(quint16(3 + globals.size()), bytes.data());
    qToLittleEndian<quint16>(counter, bytes.data() + 2);
    bytes[4] = char(type);
    return bytes + globals;
}

QByteArray floatBytes(float value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<float>(value, bytes.data());
    return bytes;
}

void ev3Replies()
{
    // The first byte of each seed is the read size the target cuts the stream into.
    const char *t = "fuzz_ev3reply";
    write(t, QStringLiteral("distance"), "\x0f" + reply(1, 0x02, floatBytes(23.5f)));
    write(t, QStringLiteral("color_red"), "\x0f" + reply(2, 0x02, floatBytes(5.0f)));
    write(t, QStringLiteral("touch"), "\x0f" + reply(3, 0x02, floatBytes(1.0f)));
    write(t, QStringLiteral("clicks"), "\x0f" + reply(4, 0x02, floatBytes(12.0f)));
    write(t, QStringLiteral("remote_press_release"),
          "\x0f" + reply(5, 0x02, floatBytes(287.0f)) + reply(5, 0x02, floatBytes(262.0f)));
    write(t, QStringLiteral("empty_port_nan"),
          "\x0f" + reply(1, 0x02, floatBytes(std::numeric_limits<float>::quiet_NaN())));
    write(t, QStringLiteral("error_reply"), "\x0f" + reply(1, 0x04, QByteArray(4, '\0')));
    write(t, QStringLiteral("short_error_reply"), "\x0f" + reply(2, 0x04, QByteArray()));
    // The second byte picks the reads of a combined command (a light, the gyro, the battery);
    // the reply to that command follows.
    write(t, QStringLiteral("combined_reply"),
          "\x0f\x4a" + reply(1, 0x02,
                             floatBytes(17.0f) + floatBytes(90.0f) + floatBytes(5.0f) +
                                 floatBytes(7.5f) + QByteArray(1, char(64))));
    write(t, QStringLiteral("unknown_counter"), "\x0f" + reply(0xFFFF, 0x02, floatBytes(1.0f)));
    write(t, QStringLiteral("split_in_threes"),
          "\x02" + reply(1, 0x02, floatBytes(7.0f)) + reply(2, 0x02, floatBytes(3.0f)));
    // The port survey's answer: type and mode of inputs 1..4 and outputs A..D.
    write(t, QStringLiteral("ports"),
          "\x0f" + reply(0, 0x02, QByteArray::fromHex("10007e001d02210007007e007e000800")) +
              reply(1, 0x02, floatBytes(12.0f)));
    write(t, QStringLiteral("ports_changing"),
          "\x07" + reply(0, 0x02, QByteArray::fromHex("7e007e007e007e007e007e007e007e00")) +
              reply(0, 0x02, QByteArray::fromHex("1e0010001d0021000700080009007f00")) +
              reply(0, 0x04, QByteArray(16, '\0')));
    write(t, QStringLiteral("out_of_step"),
          "\x0f" + QByteArray::fromHex("ff7f0000") + reply(1, 0x02, floatBytes(2.0f)));
}

void ev3UsbAndChoices()
{
    // The first byte: 0 a uevent, 1 an input report, 2 an EV3_LINK value.
    const char *t = "fuzz_ev3usb";
    const auto as = [](char what, const QByteArray &bytes) -> QByteArray {
        return QByteArray(1, what) + bytes;
    };
    write(t, QStringLiteral("uevent_brick"),
          as(0, "DRIVER=hid-generic\nHID_ID=0003:00000694:00000005\nHID_NAME=LEGO Group EV3\n"
                "HID_UNIQ=0016533F0C1E\n"));
    write(t, QStringLiteral("uevent_mouse"),
          as(0, "HID_ID=0003:0000046D:0000C077\nHID_NAME=Mouse\n"));
    QByteArray report = reply(7, 0x02, floatBytes(12.5f));
    report.append(QByteArray(1024 - report.size(), '\0'));
    write(t, QStringLiteral("report_reply"), as(1, report));
    write(t, QStringLiteral("report_short_error"), as(1, reply(7, 0x04, QByteArray())));
    write(t, QStringLiteral("choice_serial"), as(2, "serial:/dev/rfcomm0"));
    write(t, QStringLiteral("choice_bluetooth"), as(2, "bluetooth:00:16:53:3F:0C:1E"));
    write(t, QStringLiteral("choice_usb"), as(2, "usb"));
}

void ev3Commands()
{
    // The first byte of each seed is the read size the target cuts the stream into; the rest
    // are frames as the module sends them.
    const char *t = "fuzz_ev3command";
    QByteArray read = Ev3Frames::sensorReadTemplate();
    Ev3Frames::completeSensorRead(read, 1, 1, 0);
    write(t, QStringLiteral("sensor_read"), "\x0f" + read);
    write(t, QStringLiteral("gyro_rotation_battery"),
          "\x0f" + Ev3Frames::gyroRead(2, 4) + Ev3Frames::rotationRead(3, 1) +
              Ev3Frames::batteryRead(4));
    write(t, QStringLiteral("light_split"), "\x02" + Ev3Frames::lightRead(5, 2, true));
    write(t, QStringLiteral("survey_and_name"),
          "\x0f" + Ev3Frames::portSurvey() + Ev3Frames::brickNameRead());
    write(t, QStringLiteral("motor"),
          "\x0f" +
              Ev3Command::frame(Ev3Frames::motorPowerBody(Ev3Frames::PortA, 60, true, true) +
                                    Ev3Frames::motorStartBody(Ev3Frames::PortA),
                                true) +
              Ev3Command::frame(Ev3Frames::motorStopBody(Ev3Frames::PortA), true) +
              Ev3Command::frame(Ev3Frames::clearCountBody(Ev3Frames::PortB), true));
    QByteArray tone = Ev3Frames::toneTemplate();
    Ev3Frames::setToneFrequency(tone, 6, 440);
    write(t, QStringLiteral("tone"), "\x0f" + tone);
    // The device list, the one command the module does not send.
    write(t, QStringLiteral("device_list"),
          "\x0f" + QByteArray::fromHex("0B00070000210098812060E120"));
}

void bciBodies()
{
    // The first byte: even for a state reply, odd for a rhythm reply.
    const char *t = "fuzz_bcibody";
    write(t, QStringLiteral("state_2"), '\0' + bcisim::stateBody(2));
    write(t, QStringLiteral("rhythms"), '\1' + bcisim::rhythmBody(50.25, 35.5));
    write(t, QStringLiteral("state_not_in_bci"), '\0' + QByteArray(taliom::notInBciStateText));
    write(t, QStringLiteral("rhythm_not_in_bci"), '\1' + QByteArray(taliom::notInBciRhythmText));
    write(t, QStringLiteral("state_nul_terminated"), bytesOf("\0{\"state\":\"3\"}\0xx"));
}

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

void pictures()
{
    const char *t = "fuzz_imagedecoding";
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.fillRect(0, 0, 3, 4, Qt::red);
        p.fillRect(3, 0, 3, 2, QColor(0, 128, 255, 128));
    }
    const char *formats[] = {"png", "jpg", "bmp", "ppm",  "pgm",  "pbm", "xbm",
                             "xpm", "ico", "tif", "webp", "wbmp", "icns"};
    for (const char *format : formats) {
        const QByteArray bytes = encode(image, format);
        if (bytes.isEmpty())
            std::fprintf(stderr, "fuzz_seedgen: no writer for %s\n", format);
        else
            write(t, QStringLiteral("small.") + QLatin1String(format), bytes);
    }
    // Formats without a writer: a 2x1 GIF and a 2x2 uncompressed TGA, byte by byte.
    write(t, QStringLiteral("small.gif"),
          QByteArray::fromHex("474946383961020001008000" // header, 2x1, 2-colour table
                              "00ff0000000000"           // red, black
                              "2c00000000020001000002024c01003b"));
    QByteArray tga = QByteArray::fromHex("000002000000000000000000020002001820");
    tga += QByteArray::fromHex("0000ff00ff00ff000000ffff");
    write(t, QStringLiteral("small.tga"), tga);
    write(t, QStringLiteral("small.svg"),
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"6\">"
          "<rect width=\"4\" height=\"6\" fill=\"red\"/><text y=\"5\">a</text></svg>");
    write(t, QStringLiteral("ascii.pgm"), "P2\n2 2\n255\n0 64\n128 255\n");
    // A real PNG whose header claims 100000 x 100000 pixels, with a valid header checksum.
    QByteArray huge = encode(QImage(1, 1, QImage::Format_RGB32), "png");
    const int ihdr = 12;
    qToBigEndian<quint32>(100000, huge.data() + ihdr + 4);
    qToBigEndian<quint32>(100000, huge.data() + ihdr + 8);
    quint32 crc = 0xFFFFFFFFu;
    for (int i = ihdr; i < ihdr + 17; ++i) {
        crc ^= quint8(huge[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    qToBigEndian<quint32>(~crc, huge.data() + ihdr + 17);
    write(t, QStringLiteral("claims_huge.png"), huge);
}

void flows(const QDir &repo)
{
    const char *t = "fuzz_flowloader";
    // The flows users run and the ones the tests run.
    for (const char *folder : {"platform/flows", "tests/flows"}) {
        const QDir flowDir(repo.filePath(QLatin1String(folder)));
        const QStringList files = flowDir.entryList({QStringLiteral("*.json")}, QDir::Files);
        for (const QString &name : files) {
            QFile file(flowDir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                write(t, name, file.readAll());
        }
    }
    // Every field once, against the kind the target declares; "a.bin" is the target's file.
    write(t, QStringLiteral("every_field.json"),
          "{\"plugins\":[\"qztestplugin\",\"lib/x.so\"],"
          "\"instances\":[{\"name\":\"e\",\"module\":\"M\",\"type\":\"Every\","
          "\"settings\":{\"n\":3,\"s\":\"text\"}},{\"name\":\"g\",\"module\":\"M\",\"type\":"
          "\"Every\"}],"
          "\"wires\":[{\"from\":\"e.out\",\"to\":[\"g.f\",\"g.n\"]},{\"from\":\"e.blob\",\"to\":"
          "\"g.y\"}],"
          "\"injections\":[{\"to\":\"e.b\",\"values\":[true,1,2.5,\"x\"],\"everyMs\":10,"
          "\"count\":\"forever\",\"delayMs\":5},{\"to\":\"g.y\",\"files\":[\"a.bin\"],\"count\":2}]"
          "}");
    write(t, QStringLiteral("errors.json"),
          "{\"instances\":[{\"name\":\"a.b\",\"module\":\"\",\"type\":3},{\"name\":\"a\"}],"
          "\"wires\":[{\"from\":\"x.y\",\"to\":[]}],\"injections\":[{\"to\":\"a\",\"count\":0}],"
          "\"extra\":null}");
}

void commandLines()
{
    const char *t = "fuzz_serveroptions";
    write(t, QStringLiteral("short"),
          bytesOf("-i\0"
                  "10.0.0.2\0"
                  "-p\0"
                  "9000"));
    write(t, QStringLiteral("long"), bytesOf("--ip=192.168.1.5\0--port=8081"));
    write(t, QStringLiteral("missing_value"), "--port");
    write(t, QStringLiteral("unknown"), bytesOf("-x\0--"));
}

} // namespace

int main(int argc, char *argv[])
{
    // Pictures need no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seedgen <repo>/fuzz/corpus\n");
        return 2;
    }
    corpus = QDir(QString::fromLocal8Bit(argv[1]));
    QDir repo = corpus;
    repo.cd(QStringLiteral("../.."));
    ev3Replies();
    ev3UsbAndChoices();
    ev3Commands();
    bciBodies();
    pictures();
    flows(repo);
    commandLines();
    return 0;
}
