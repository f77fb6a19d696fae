#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QString>

class QSocketNotifier;
class QTimer;

// The brick's serial device, as Bluetooth's serial profile offers it to the host: a
// pseudo-terminal whose other end (devicePath(), or a symbolic link to it at linkPath()) the
// link opens as a serial port. Raw, so that every byte passes as it is. With a rate, bytes go
// each way at most that many a second, as over Bluetooth; what the brick has not read yet
// backs up into the terminal and then into the host's writes.
//
// The simulator holds the device's end open itself, so that the terminal lives on while the
// host has closed it (between retries), and goes only with destroy(), like a brick switched off.
//
// The same serial profile as a host reaches it with an RFCOMM socket of its own: listen() puts
// a unix stream socket at a path in the terminal's place. One host at a time is connected (a
// new one replaces it); the bytes, the rate and destroy() are as with the terminal.
class BrickSerialPort : public QIODevice
{
    Q_OBJECT

public:
    explicit BrickSerialPort(QObject *parent = nullptr);
    ~BrickSerialPort() override;

    // A new terminal, with a link to it at linkPath when that is not empty (replacing a link
    // that is there, never a file). False, with errorText(), when either cannot be made.
    bool create(const QString &linkPath = QString());
    // A listening socket at path (replacing a socket that is there, never another file). False,
    // with errorText(), when it cannot be made.
    bool listen(const QString &path);
    // The device goes away: the host's reads and writes fail; the link is removed.
    void destroy();
    bool exists() const { return master >= 0 || listener >= 0; }
    // The host can read and write now: the terminal exists, or a host is connected.
    bool hostConnected() const { return master >= 0; }

    QString devicePath() const { return slaveName; }
    QString linkPath() const { return link; }
    QString errorText() const { return error; }

    // Bytes per second in each direction; 0 is unlimited.
    void setRate(int bytesPerSecond);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

Q_SIGNALS:
    // A host connected to the socket, or ended its connection.
    void hostOpened();
    void hostClosed();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void attach(int fd);
    void accept();
    void dropHost();
    void readMaster();
    void writeMaster();
    void refill();
    bool fail(const QString &what);

    int master = -1;   // the simulator's end: of the terminal, or the connected host's socket
    int held = -1;     // the device's end, held open by the simulator
    int listener = -1; // the socket's, while listening
    QString slaveName;
    QString link;
    QString socket;
    QString error;
    QSocketNotifier *readable = nullptr;  // child of this while master is open
    QSocketNotifier *listening = nullptr; // child of this while listening
    QTimer *pace;                         // child of this; runs while a rate is set
    QElapsedTimer sincePace;
    int rate = 0;
    qint64 inBudget = 0;  // bytes the brick may still read now
    qint64 outBudget = 0; // bytes the brick may still write now
    QByteArray inbox;     // read from the terminal, not yet taken by the simulator
    QByteArray outbox;    // written by the simulator, not yet into the terminal
};
