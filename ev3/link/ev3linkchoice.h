#pragma once

#include <QString>

// Which link to the brick the user asked for in EV3_LINK:
//   unset, empty or "auto"           a brick on USB when one is plugged in, else Wi-Fi
//   "wifi"                           the brick's beacon, TCP and the unlock
//   "usb"                            a brick on USB only (waits for one to be plugged in)
//   "serial:PATH"                    a serial device (a Bluetooth rfcomm device, for example)
//   "bluetooth:AA:BB:CC:DD:EE:FF"    the brick's Bluetooth address, RFCOMM channel 1
// Keywords in any case; the path as it is; the address in upper case.
struct Ev3LinkChoice
{
    enum Kind { Auto, Wifi, Usb, Serial, Bluetooth, Invalid };

    Kind kind = Auto;
    QString target; // Serial: the device's path; Bluetooth: the address
    QString error;  // Invalid: what to tell the user

    bool isValid() const { return kind != Invalid; }

    static Ev3LinkChoice parse(const QString &value);
    static Ev3LinkChoice fromEnvironment();
};
