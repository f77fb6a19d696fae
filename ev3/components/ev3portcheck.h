#pragma once

#include "ev3porttypes.h"

#include <QString>

// What one instance finds on one of its ports in the brick's port survey: whether its values
// may go out (not while the brick plainly has another device there, or nothing), and the line
// to log about it, said once for a run of the same finding and again when the finding changes.
// A value class; the instance logs the lines.
class Ev3PortCheck
{
public:
    // publishes: the instance has outputs; a motor only sends, and its lines say so.
    explicit Ev3PortCheck(Ev3Devices::Need need = Ev3Devices::NoDevice, bool publishes = true);

    // Judges the type the brick has on the port now. Returns the line to log, or an empty
    // text when there is nothing new to say. kind names the instance's kind in the line.
    QString update(const QString &kind, Ev3PortTypes::Port port, int type);

    // The last finding was another device or nothing: the instance publishes nothing.
    bool blocks() const;
    Ev3Devices::Verdict verdict() const { return current; }
    // Motors are on the output ports, everything else on the inputs.
    bool needsOutput() const { return need == Ev3Devices::Motor; }
    // The port is no longer the instance's: the next finding is said afresh.
    void forget();

private:
    struct Finding
    {
        Ev3Devices::Verdict verdict = Ev3Devices::Undecided;
        int type = Ev3Devices::NotSurveyed;
        int port = -1; // Ev3PortTypes::Port::index()

        bool operator==(const Finding &o) const
        {
            return verdict == o.verdict && type == o.type && port == o.port;
        }
    };

    Ev3Devices::Need need;
    bool publishes;
    Ev3Devices::Verdict current = Ev3Devices::Undecided;
    bool haveSaid = false;
    Finding said; // the last decided finding, spoken or (when all was right at first) not
};
