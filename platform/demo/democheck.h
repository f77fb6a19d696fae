#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The check of a finished headless demo run: every instance of the flow created, values along
// every wire and every injection, no error in the trace, the brick's tones and motors at the
// BCI state's values, the EV3 module's line of what is on the brick's ports, no sanitizer
// report in any program's log. A flow of the user's own is checked for what holds for any
// flow: its wires and the brick's frames are reported, not judged. Pure; checkFolder reads the
// run's files.
namespace DemoCheck {

enum Status { Passed = 0, Failed = 1, PassedWithoutBci = 77 };

// The demo's own flow, or one of the user's.
enum class FlowKind { Demo, Own };

struct Result
{
    // One line per thing checked: "ok <what> (<n>)", "MISSING <what>", "skipped <what>",
    // "ERROR <what>", then the verdict.
    QStringList lines;
    Status status = Failed;
};

// `logs`: each program's log by its path, searched for sanitizer reports. Without the BCI
// (`noBci`) the wires from its instances and the brick's tones and motors are left out, and a
// run that passes otherwise gives PassedWithoutBci when the flow has a BCI instance.
Result check(const QJsonObject &flow, const QList<QJsonObject> &trace,
             const QList<QJsonObject> &brickLog, const QList<QPair<QString, QByteArray>> &logs,
             bool noBci, const QString &folder, FlowKind kind = FlowKind::Demo);

// Reads the flow (flow.json, a flow of the user's own, or else demo.json), trace.jsonl,
// ev3sim.log and every *.log and *.err of a run's folder and checks them; a missing or
// unreadable file fails the run with a line that says which.
Result checkFolder(const QString &folder, bool noBci);

} // namespace DemoCheck
