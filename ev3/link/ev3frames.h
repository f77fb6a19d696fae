#pragma once

#include "ev3counters.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The bytes that the EV3 components put on the wire, and the value conversions they share.
// Free of sockets so that tests can check every byte.
namespace Ev3Frames {

// Output port bits of a motor command.
enum PortBit : quint8 { PortA = 0x01, PortB = 0x02, PortC = 0x04, PortD = 0x08 };

constexpr int SensorReadSize = 15;
constexpr int GyroReadSize = 16;
constexpr int RotationReadSize = 23;
constexpr int BatteryReadSize = 13;
// The input side numbers the output ports A..D 16..19: tacho reads go there.
constexpr quint8 FirstMotorInputPort = 16;
constexpr int ToneSize = 17;
constexpr int PortSurveySize = 55;
// The message counters of the port survey, of the brick-name read and of the request that keeps
// a serial or Bluetooth link awake: the link's own (Ev3Counters), which no instance's frames
// carry.
constexpr quint16 PortSurveyCounter = Ev3Counters::PortSurvey;
constexpr quint16 BrickNameCounter = Ev3Counters::BrickName;
constexpr quint16 KeepAwakeCounter = Ev3Counters::KeepAwake;
constexpr int BrickNameBytes = 32;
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

// The gyro sensor on input port 1..4 in mode 3 (angle and rate): two values, angle in global
// bytes 0..3, rate in 4..7.
QByteArray gyroRead(quint16 counter, int port);
// The colour sensor's light intensity: mode 0 reflected, mode 1 ambient; one value.
QByteArray lightRead(quint16 counter, int port, bool ambient);
// An output port A..D as 1..4: its tacho count in degrees (mode 0, global bytes 0..3) and
// its speed in percent (mode 2, bytes 4..7), read on the port's input-side number.
QByteArray rotationRead(quint16 counter, int outputPort);
// The brick's battery: opUI_READ GET_VBATT (volts, a float in bytes 0..3) and GET_LBATT
// (percent, one byte at 4).
QByteArray batteryRead(quint16 counter);
// The port survey: opINPUT_DEVICE GET_TYPEMODE of every port, input ports 1..4 and output
// ports A..D (16..19 on the input side), type and mode into global bytes 2i and 2i + 1; one
// frame, with counter PortSurveyCounter. Ev3PortTypes reads the reply.
QByteArray portSurvey();
// opCOM_GET GET_BRICKNAME: the brick's name, at most BrickNameBytes - 1 bytes and a zero, into
// the global bytes; counter BrickNameCounter.
QByteArray brickNameRead();
// Whether a whole reply frame answers brickNameRead(); if so, *name is the name it gives, empty
// for an error reply.
bool brickNameFromReply(const QByteArray &reply, QString *name);
// The name in the type and global bytes of a reply to brickNameRead(); empty for an error reply.
QString brickNameFromGlobals(quint8 type, const QByteArray &globals);
// opNOP with a reply: changes nothing on the brick, and its answer shows the brick heard it.
// Counter KeepAwakeCounter.
QByteArray keepAwake();
// opOUTPUT_CLR_COUNT: sets the tacho count of the ports in the mask to 0; framed by the link.
QByteArray clearCountBody(quint8 mask);
// The output port A..D as 1..4 as its mask bit; other ports are clamped first.
quint8 outputMask(int outputPort);

// The floats of a normal reply (type 0x02), one per 4 global bytes; false when the reply is an
// error reply, too short, or a value is not a number (the brick's answer for an empty port).
bool floatsFromReply(quint8 type, const QByteArray &globals, int count, float *out);
// Volts and percent from the battery read's reply; false as for floatsFromReply.
bool batteryFromReply(quint8 type, const QByteArray &globals, float *volts, float *percent);

// The tone frame: volume 50, frequency 1000 Hz, duration 30 ms, counter 0.
QByteArray toneTemplate();
void setToneVolume(QByteArray &frame, int volume);
void setToneFrequency(QByteArray &frame, quint16 counter, int frequency);
void setToneDuration(QByteArray &frame, int duration);

} // namespace Ev3Frames
