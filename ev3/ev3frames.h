#pragma once

#include <QByteArray>
#include <QtGlobal>

// The bytes that the EV3 components put on the wire, and the value conversions they share.
// Free of sockets so that tests can check every byte.
namespace Ev3Frames {

// Output port bits of a motor command.
enum PortBit : quint8 { PortA = 0x01, PortB = 0x02, PortC = 0x04, PortD = 0x08 };

constexpr int SensorReadSize = 15;
constexpr int ToneSize = 17;
// A poll interval below this would flood the brick with reads.
constexpr int MinPollIntervalMs = 10;

// Truncates toward zero. Not-a-number gives 0; values beyond the int range saturate.
int truncated(float value);

// Motor bodies, to be framed by the link. `power` is limited to -100..100.
QByteArray motorPowerBody(quint8 mask, int power, bool reverse, bool speedControl);
QByteArray motorStartBody(quint8 mask);
QByteArray motorStopBody(quint8 mask);

// The sensor-read frame with counter, port and mode still zero.
QByteArray sensorReadTemplate();
// The brick's input port 1..4 as its wire number 0..3; other ports are clamped first.
quint8 wirePort(int port);
// Completes a frame from sensorReadTemplate() for one send.
void completeSensorRead(QByteArray &frame, quint16 counter, int port, int mode);

// The tone frame: volume 50, frequency 1000 Hz, duration 30 ms, counter 0.
QByteArray toneTemplate();
void setToneVolume(QByteArray &frame, int volume);
void setToneFrequency(QByteArray &frame, quint16 counter, int frequency);
void setToneDuration(QByteArray &frame, int duration);

} // namespace Ev3Frames
