#pragma once

#include "bricksimulatorthread.h"
#include "ev3.h"
#include "ev3frames.h"
#include "ev3legomodule.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The plug-in's module against a simulated brick on loopback, driven the way the framework
// drives it. On Wi-Fi the brick uses the fixed EV3 ports, so tests that use it share a resource
// lock; on ev3sim's USB stand-in (the same frames, and the module pointed at it with EV3_LINK=usb
// and a sysfs of its own while the fixture lives) it needs none.
class Ev3BrickFixture
{
public:
    enum Transport { OnWifi, OnUsb };

private:
    QTemporaryDir usbRoot; // before brick: the stand-in's entry and node go after it
    QHash<QByteArray, QByteArray> savedEnvironment; // what the fixture changed; null: unset
    Transport transport;
    bool onUsb = false; // plugged in

public:
    BrickSimulatorThread brick;
    std::unique_ptr<Ev3LegoModule> module = std::make_unique<Ev3LegoModule>();

    // The module reads the brick's ports at every connection and then every few seconds;
    // here only at the connection, unless a test asks for more, so that a survey in flight
    // does not hold up the reads a test sends.
    explicit Ev3BrickFixture(Transport transport = OnWifi) : transport(transport)
    {
        module->setPortSurveyInterval(600000);
        // From the start: a link left to search on its own would listen on Wi-Fi's port.
        if (transport == OnUsb) {
            setEnvironment("EV3_LINK", "usb");
            setEnvironment("EV3_SYSFS_ROOT", QFile::encodeName(usbRoot.filePath("sys")));
            setEnvironment("EV3_DEV_ROOT", QFile::encodeName(usbRoot.filePath("dev")));
        }
    }
    ~Ev3BrickFixture()
    {
        for (auto it = savedEnvironment.cbegin(); it != savedEnvironment.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }
    Ev3BrickFixture(const Ev3BrickFixture &) = delete;
    Ev3BrickFixture &operator=(const Ev3BrickFixture &) = delete;

    Ev3 *link() const { return module->link(); }
    BrickSimulator *sim() const { return brick.simulator(); }

    bool startBrick()
    {
        if (transport == OnWifi) {
            sim()->setDiscoveryInterval(20);
            return brick.start();
        }
        onUsb = usbRoot.isValid() && sim()->plugUsb(usbRoot.path());
        return onUsb;
    }

    bool waitForState(Ev3::ConnectionState state, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([this, state] { return link()->connectionState() == state; },
                               timeoutMs);
    }

    // Waits until the module has the answer to the survey of this connection's ports, so that
    // no survey holds up a read that the test sends.
    bool waitForPorts(int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([this] { return module->ports().isSurveyed(); }, timeoutMs);
    }

    // Starts the brick, makes an instance of the kind and waits until the link is Connected.
    quint16 createConnected(quint32 typeId)
    {
        if (!brick.isRunning() && !onUsb && !startBrick())
            return 0;
        const quint16 id = module->createComponent(typeId);
        // The brick unlocks looser requests too; the link's must be exactly the documented one.
        return waitForState(Ev3::Connected) && (onUsb || sim()->record().unlockExact) ? id : 0;
    }

    // The frames the brick got, without the module's port surveys.
    QList<QByteArray> brickFrames() const
    {
        QList<QByteArray> frames = sim()->record().frames;
        frames.removeAll(Ev3Frames::portSurvey());
        return frames;
    }

    void setEnvironment(const char *name, const QByteArray &value)
    {
        if (!savedEnvironment.contains(name))
            savedEnvironment.insert(name, qgetenv(name));
        qputenv(name, value);
    }

    static QByteArrayList hex(const QList<QByteArray> &frames)
    {
        QByteArrayList out;
        for (const QByteArray &frame : frames)
            out << frame.toHex(' ');
        return out;
    }

    template <typename T> T value(quint16 id, const QString &object) const
    {
        const ObjectInfo *info = module->component(id)->object(object);
        return *static_cast<const T *>(info->readPointer ? info->readPointer : info->writePointer);
    }

    // Every frame the brick got since the last call, as hex, up to a marker that no component
    // sends: TCP keeps the order, so once the marker is in, everything sent before it is too.
    // The module's port surveys, which come every few seconds, are left out.
    QByteArrayList takeFrames()
    {
        static const QByteArray marker =
            QByteArray::fromHex("0F 00 EF BE 80 00 00 94 01 81 00 82 00 00 82 00 00");
        link()->sendDirectCommand(marker);
        QList<QByteArray> frames;
        const bool arrived = QTest::qWaitFor(
            [&] {
                frames = sim()->record().frames;
                return frames.contains(marker);
            },
            5000);
        sim()->clearRecords();
        if (!arrived)
            return {QByteArrayLiteral("marker lost")};
        frames = frames.mid(0, frames.indexOf(marker));
        frames.removeAll(Ev3Frames::portSurvey());
        return hex(frames);
    }
};
