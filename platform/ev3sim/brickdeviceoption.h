#pragma once

#include <QString>

// A device on one of the brick's ports as ev3sim's command line names it, one of
//   --device PORT=TYPE       there when the brick starts, e.g. 2=colour, A=large-motor
//   --plug PORT=TYPE@MS      plugged in MS ms after the start, e.g. 3=touch@1500
//   --unplug PORT@MS         pulled out MS ms after the start, e.g. 1@4000
// PORT is an input port 1..4 or an output port A..D; TYPE a name (typeNames()) or the
// firmware's number 0..127. A value class.
struct BrickDeviceOption
{
    enum Form { Device, Plug, Unplug };

    int port = 0;  // the input layer's number: 0..3 for inputs 1..4, 16..19 for A..D
    int type = -1; // -1 for Unplug
    int atMs = 0;  // 0 for Device

    // False, with why set, for text that is not of the form.
    static bool parse(const QString &text, Form form, BrickDeviceOption *out, QString *why);
    // A type by name, in any case, or by number; -1 for neither.
    static int typeFromName(const QString &name);
    // The names typeFromName knows, for --help.
    static QString typeNames();
};
