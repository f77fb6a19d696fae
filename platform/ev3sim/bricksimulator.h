#pragma once

#include "brickexecutor.h"
#include "brickframereader.h"
#include "brickrecord.h"
#include "bricksettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>

class BrickBeacon;
class BrickReplyWriter;
class BrickSerialPort;
class BrickUsbDevice;
class QTcpServer;
class QTcpSocket;
class QTimer;

// A stand-in for an EV3 brick on loopback, for tests and demos, on each of the brick's links:
// Wi-Fi (start()), a serial device as Bluetooth offers it (openSerial()), USB (plugUsb()) and
// Bluetooth's RFCOMM channel as a host's own socket reaches it (openBluetooth()).
// They may be used together; they share one brick, whose VM runs one command at a time.
//
// After start() its BrickBeacon sends the discovery datagram until answered, and it listens
// for one TCP connection on its address (127.0.0.1 unless setAddress() says otherwise), port
// 5555. A new connection is unlocked as BrickUnlock says (setUnlockMode() adds the fault
// modes); after the unlock every direct command is cut out by BrickFrameReader, decoded,
// logged, run by BrickExecutor and, when it asks for one, answered through BrickReplyWriter in
// the reply style of the moment. A frame it does not model gets an error reply (0x04) that
// carries the frame's global bytes, as the firmware answers. Once the connection ends the
// discovery datagrams start again. A new connection replaces the current one.
//
// The serial device, USB and Bluetooth have no beacon and no unlock: their frames run as they come,
// and their replies go back the way the frame came (the serial device's in the style of the moment,
// USB's one per report with the fault of the moment; Bluetooth's as the serial device's, at the
// same rate). With a command time, every frame waits its turn in the brick, as on a real one when
// the host sends faster than it works.
//
// Threads: the simulator's state belongs to the thread it lives in. The setters and
// closeConnection() may be called from any thread: from another one they run on the
// simulator's thread and return once done, so that a setting holds for the next frame that
// arrives. record() may be read from any thread.
//
// Log: one JSON object per line (logLine(), record().logLines), with "event" one of
// "discovery", "connection", "unlock", "frame" (with "dir" "in", "out" or "held" and "hex"),
// "motor", "tone", "read", "types", "devices", "device", "battery", "name", "error", "serial",
// "usb", "bluetooth". A frame dropped after a silence (setDozeAfter()) has "dir" "dropped" and
// "silenceMs". The "unlock" line of a request has "exact" true or false. Frames carry
// "via": "wifi", "serial", "usb" or "bluetooth".
class BrickSimulator : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DiscoveryPort = 3015;
    static constexpr quint16 CommandPort = 5555;

    explicit BrickSimulator(QObject *parent = nullptr);
    ~BrickSimulator() override;

    // Binds address():5555 and starts the discovery; false (logged) when the port is taken.
    bool start();
    void stop();
    // Closes the connection from the brick's side.
    void closeConnection();

    // A new serial device (a pseudo-terminal; linkPath, when set, a symbolic link to it);
    // false (logged) when it cannot be made. The "serial" log line gives its path.
    bool openSerial(const QString &linkPath = QString());
    // The serial device goes away, as a brick switched off or out of Bluetooth range.
    void closeSerial();
    // Plugs the brick in under root (see BrickUsbDevice); false (logged) when it cannot.
    bool plugUsb(const QString &root);
    void unplugUsb();
    // Bluetooth's channel as a unix stream socket at path, the stand-in for the RFCOMM socket
    // that the link opens (EV3_BLUETOOTH_STANDIN); false (logged) when it cannot be made.
    bool openBluetooth(const QString &path);
    // The brick is switched off or out of range: the connection ends, the socket goes.
    void closeBluetooth();

    BrickSettings settings() const;
    void setSerialNumber(const QString &sn);
    void setName(const QString &name);
    // The loopback address that the brick listens on and sends its datagrams from; takes
    // effect at the next start().
    void setAddress(const QHostAddress &address);
    // Where the discovery datagram goes (127.0.0.1 unless told); read at each datagram.
    void setDiscoveryTarget(const QHostAddress &address);
    void setDiscoveryInterval(int ms); // at least 10; takes effect at the next start()
    void setBeaconWhileConnected(bool on);
    void setUnlockMode(BrickSettings::UnlockMode mode);
    void setUnlockTrailer(const QByteArray &bytes);
    void setReplyFault(BrickSettings::ReplyFault fault);
    void setReplyDelay(int ms);
    void setSplitReplies(bool split);
    void setCoalesceReplies(int n);
    // Closes the connection after the n-th frame following the unlock; 0 is never.
    void setCloseAfterFrames(int n);
    // Off: out of range, the brick takes nothing more from the TCP connection, so that what the
    // host writes stays in the host's system once the brick's small receive window is full; on
    // again (the default), what has come is read and run.
    void setReading(bool on);
    // BrickSettings::receiveBuffer; takes effect at the next start().
    void setReceiveBuffer(int bytes);
    // Off: no log lines at all (for load measurements); on by default.
    void setLogEnabled(bool enabled);
    void setCommandTime(int ms);
    // On top of the command time, for each operation in a command.
    void setOperationTime(int microseconds);
    // On the serial device and on Bluetooth.
    void setSerialRate(int bytesPerSecond);

    // The scripts of BrickExecutor.
    void setPortValue(int port, float value);
    void setPortValues(int port, const QVector<float> &values);
    void setModeValues(int port, int mode, const QVector<float> &values);
    void setBatteryValues(const QVector<float> &volts, const QVector<int> &percent);
    void setLoopValues(bool loop);
    // Every READY_SI of input port 0..3 fails: the command that holds one is answered with an
    // error reply, whatever else it reads.
    void setPortFailing(int port, bool failing);
    // On the serial device and on Bluetooth: a frame that comes ms or more after the one before
    // it on the same connection is dropped, as users report of bricks behind rfcomm after
    // about 1.5 s of silence; 0 drops none.
    void setDozeAfter(int ms);
    // An empty port (type "none") answers a normal reply holding NaN.
    void setPortEmpty(int port);
    // The device types of BrickExecutor; ports 0..3 are the inputs, 16..19 the outputs. A
    // type set here was there when the brick started. A device plugged in or pulled out after
    // afterMs (at once for 0) is logged as a "device" line; one plugged in reports "unknown"
    // while the brick finds out what it is.
    void setDeviceType(int port, int type);
    void plugDevice(int port, int type, int afterMs = 0);
    void unplugDevice(int port, int afterMs = 0);
    // How long a device plugged in reports "unknown" (BrickExecutor::DetectionMs).
    void setDetectionTime(int ms);

    BrickRecord record() const { return recorder.snapshot(); }
    void clearRecords() { recorder.clear(); }

Q_SIGNALS:
    void logLine(const QString &json);

private:
    // Runs change on the simulator's thread: at once there, else queued and waited for.
    template <typename Change> void onOwnThread(Change change)
    {
        if (QThread::currentThread() == thread())
            change();
        else
            QMetaObject::invokeMethod(this, change, Qt::BlockingQueuedConnection);
    }

    enum Via { ViaWifi, ViaSerial, ViaUsb, ViaBluetooth };
    // A frame that the brick has taken in and not yet run, with what its reply needs.
    struct Incoming
    {
        QByteArray frame;
        Via via;
        int session; // the connection it came on; a reply to one that has ended goes nowhere
        BrickSettings::Replies style;
    };

    void acceptConnection();
    void readClient();
    // Makes the connection's socket take bytes or leave them in the system, as reading says.
    void applyReading();
    void clientGone();
    // The bytes of the serial device or of Bluetooth's socket, cut into frames.
    void readStream(Via via);
    // The serial device or Bluetooth's socket goes, with the frames and replies on their way.
    void closeStream(Via via);
    bool unlock();
    void arrive(const QByteArray &frame, Via via);
    void runNext();
    // How long the brick works on frame: the command time and that of its operations.
    int timeFor(const QByteArray &frame) const;
    void run(const Incoming &in);
    bool sessionAlive(Via via, int session) const;
    int sessionOf(Via via) const;
    void endOfBatch();
    void sendUsbReply(const QByteArray &reply, const BrickSettings::Replies &style);
    void log(const QVariantMap &entry);

    BrickSettings current;
    BrickExecutor executor;
    BrickRecorder recorder;

    QTcpServer *server = nullptr;  // child of this while started
    BrickBeacon *beacon = nullptr; // child of this while started
    BrickReplyWriter *writer;      // child of this
    QTcpSocket *client = nullptr;  // child of server; the one connection
    BrickFrameReader reader;       // the client's bytes
    bool unlocked = false;
    bool badUnlock = false; // the request was refused or ignored: the rest is not read
    int framesSinceUnlock = 0;
    int wifiSession = 0;
    bool reading = true; // the brick takes what comes on the TCP connection (setReading)

    // A byte stream to the host, cut into frames: the serial device, or Bluetooth's socket.
    struct Stream
    {
        Stream(BrickSerialPort *port, BrickReplyWriter *writer) : port(port), writer(writer) {}

        BrickSerialPort *port;    // child of the simulator
        BrickReplyWriter *writer; // child of the simulator
        BrickFrameReader reader;  // the port's bytes
        int session = 0;
        QElapsedTimer lastFrame; // since the last frame of this session; invalid before one
    };
    Stream &stream(Via via) { return via == ViaBluetooth ? bluetooth : serial; }

    Stream serial;
    BrickUsbDevice *usb; // child of this
    int usbSession = 0;
    Stream bluetooth;

    QList<Incoming> waiting; // taken in, not yet run; only with a command time
    QTimer *busy;            // child of this; runs while the brick works on a command
};
