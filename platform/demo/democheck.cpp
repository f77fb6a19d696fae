#include "democheck.h"

#include "rotatinglog.h"
#include "tracereader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <set>

namespace DemoCheck {

namespace {

QString line(const QString &what, int n, bool skip)
{
    if (skip)
        return QStringLiteral("skipped ") + what;
    if (n > 0)
        return QStringLiteral("ok %1 (%2)").arg(what).arg(n);
    return QStringLiteral("MISSING ") + what;
}

// A wire of a flow of the user's own may carry nothing in a short run (a sensor that sends
// only on change, a module that is not running), which fails nothing.
QString quietLine(const QString &what, int n, bool skip)
{
    if (skip || n > 0)
        return line(what, n, skip);
    return QStringLiteral("quiet ") + what + QStringLiteral(" (no value; not judged)");
}

// The flow's instance names of one module.
QStringList instancesOf(const QJsonObject &flow, const QString &module)
{
    QStringList names;
    for (const QJsonValue &v : flow.value(QLatin1String("instances")).toArray())
        if (v.toObject().value(QLatin1String("module")).toString() == module)
            names << v.toObject().value(QLatin1String("name")).toString();
    return names;
}

QStringList targets(const QJsonValue &to)
{
    QStringList out;
    if (to.isArray()) {
        for (const QJsonValue &v : to.toArray())
            out << v.toString();
    } else {
        out << to.toString();
    }
    return out;
}

QString numbers(const std::set<double> &values)
{
    QStringList out;
    for (double v : values)
        out << QString::number(v);
    return out.join(QLatin1Char(' '));
}

// The brick's frames of one kind against the BCI states: at two states at least, and at
// nothing but BCI states.
QString brickLine(const QList<QJsonObject> &brickLog, const QString &what, const QString &field,
                  const std::set<double> &states, bool noBci)
{
    if (noBci)
        return QStringLiteral("skipped brick %1 frames").arg(what);
    std::set<double> values;
    for (const QJsonObject &e : TraceReader::select(brickLog, what))
        if (e.contains(field))
            values.insert(e.value(field).toDouble());
    if (values.empty())
        return QStringLiteral("MISSING brick %1 frames").arg(what);
    if (values.size() < 2)
        return QStringLiteral("MISSING brick %1 frames at more than one state (%2: %3)")
            .arg(what, field, numbers(values));
    for (double v : values)
        if (!states.count(v))
            return QStringLiteral("MISSING brick %1 %2 %3 is no BCI state (%4)")
                .arg(what, field, QString::number(v), numbers(states));
    return QStringLiteral("ok brick %1 frames follow the BCI state (%2: %3)")
        .arg(what, field, numbers(values));
}

Result failed(const QString &why)
{
    Result r;
    r.lines << why;
    r.status = Failed;
    return r;
}

} // namespace

Result check(const QJsonObject &flow, const QList<QJsonObject> &trace,
             const QList<QJsonObject> &brickLog, const QList<QPair<QString, QByteArray>> &logs,
             bool noBci, const QString &folder, FlowKind kind)
{
    Result r;
    const bool own = kind == FlowKind::Own;
    const QStringList bciInstances = instancesOf(flow, QStringLiteral("qzTaliom"));
    const QList<QJsonObject> outputs = TraceReader::select(trace, QStringLiteral("output"));
    for (const QJsonValue &v : flow.value(QLatin1String("instances")).toArray()) {
        const QString name = v.toObject().value(QLatin1String("name")).toString();
        int n = 0;
        for (const QJsonObject &e : TraceReader::select(trace, QStringLiteral("instanceCreated")))
            n += e.value(QLatin1String("instance")).toString() == name;
        r.lines << line(QStringLiteral("instance ") + name, n, false);
    }
    for (const QJsonValue &v : flow.value(QLatin1String("wires")).toArray()) {
        const QString from = v.toObject().value(QLatin1String("from")).toString();
        for (const QString &to : targets(v.toObject().value(QLatin1String("to")))) {
            int n = 0;
            for (const QJsonObject &e : outputs)
                n += e.value(QLatin1String("from")).toString() == from &&
                     targets(e.value(QLatin1String("to"))).contains(to);
            const bool skip = noBci && bciInstances.contains(from.section(QLatin1Char('.'), 0, 0));
            const QString what = QStringLiteral("wire %1 -> %2").arg(from, to);
            r.lines << (own ? quietLine(what, n, skip) : line(what, n, skip));
        }
    }
    for (const QJsonValue &v : flow.value(QLatin1String("injections")).toArray()) {
        const QString to = v.toObject().value(QLatin1String("to")).toString();
        int n = 0;
        for (const QJsonObject &e : TraceReader::select(trace, QStringLiteral("injected")))
            n += e.value(QLatin1String("to")).toString() == to;
        r.lines << line(QStringLiteral("injection -> ") + to, n, false);
    }
    r.lines << (TraceReader::select(trace, QStringLiteral("stopped")).isEmpty()
                    ? QStringLiteral("MISSING trace end (stopped)")
                    : QStringLiteral("ok trace ends with stopped"));
    for (const QJsonObject &e : TraceReader::select(trace, QStringLiteral("error")))
        r.lines << QStringLiteral("ERROR in trace: ") + e.value(QLatin1String("text")).toString();

    // The demo's tones' frequencies and motors' powers are the BCI states; another flow may
    // drive them from anything.
    if (own) {
        for (const char *what : {"tone", "motor"})
            r.lines << QStringLiteral("%1 brick %2 frames (not judged for a flow of your own)")
                           .arg(TraceReader::select(brickLog, QLatin1String(what)).size())
                           .arg(QLatin1String(what));
    } else {
        std::set<double> states;
        for (const QJsonObject &e : outputs)
            if (e.value(QLatin1String("from")).toString() == QLatin1String("bci.state"))
                states.insert(std::round(e.value(QLatin1String("value")).toDouble()));
        r.lines << brickLine(brickLog, QStringLiteral("tone"), QStringLiteral("frequency"), states,
                             noBci);
        r.lines << brickLine(brickLog, QStringLiteral("motor"), QStringLiteral("power"), states,
                             noBci);
    }

    // A flow with the brick's module shows, at each connection, what is on the brick's ports.
    if (!instancesOf(flow, QStringLiteral("Ev3LegoModule")).isEmpty()) {
        int n = 0;
        for (const QJsonObject &e : TraceReader::select(trace, QStringLiteral("log")))
            n += e.value(QLatin1String("module")).toString() == QLatin1String("Ev3LegoModule") &&
                 e.value(QLatin1String("line")).toString().startsWith(QLatin1String("EV3 ports: "));
        r.lines << line(QStringLiteral("brick's ports line (EV3 ports: ...)"), n, false);
    }

    // In a sanitizer build a program's report can end up in its log while the run went well.
    static const QRegularExpression sanitizer(
        QStringLiteral("ERROR: (Address|Leak|Thread)Sanitizer|runtime error:"));
    for (const auto &log : logs)
        if (sanitizer.match(QString::fromUtf8(log.second)).hasMatch())
            r.lines << QStringLiteral("ERROR sanitizer report in ") + log.first;

    bool ok = true;
    for (const QString &l : qAsConst(r.lines))
        ok = ok && !l.startsWith(QLatin1String("MISSING")) && !l.startsWith(QLatin1String("ERROR"));
    if (!ok) {
        r.lines << (own ? QStringLiteral("FAILED: the flow did not run cleanly; see ")
                        : QStringLiteral("FAILED: the demo did not work along every wire; see ")) +
                       folder;
        r.status = Failed;
    } else if (noBci && !bciInstances.isEmpty()) {
        r.lines << QStringLiteral("PASSED, but without the BCI simulator");
        r.status = PassedWithoutBci;
    } else {
        r.lines << QStringLiteral("PASSED");
        r.status = Passed;
    }
    return r;
}

Result checkFolder(const QString &folder, bool noBci)
{
    const QDir dir(folder);
    // A long run's logs are in parts (RotatingLog), read oldest first.
    QByteArray contents[3];
    const FlowKind kind = QFileInfo::exists(dir.filePath(QStringLiteral("flow.json")))
                              ? FlowKind::Own
                              : FlowKind::Demo;
    const char *names[] = {kind == FlowKind::Own ? "flow.json" : "demo.json", "trace.jsonl",
                           "ev3sim.log"};
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QLatin1String(names[i]));
        const QStringList parts = RotatingLog::files(path);
        if (parts.isEmpty())
            return failed(QStringLiteral("check: %1 is missing").arg(path));
        for (const QString &part : parts) {
            QFile file(part);
            if (!file.open(QIODevice::ReadOnly))
                return failed(QStringLiteral("check: cannot read %1").arg(part));
            contents[i] += file.readAll();
        }
    }
    const QJsonObject flow = QJsonDocument::fromJson(contents[0]).object();
    if (flow.isEmpty())
        return failed(
            QStringLiteral("check: %1 is not a flow").arg(dir.filePath(QLatin1String(names[0]))));
    QList<QJsonObject> trace;
    QList<QJsonObject> brickLog;
    QString why;
    if (!TraceReader::readAll(contents[1], trace, &why))
        return failed(QStringLiteral("check: %1 is not one JSON object a line: %2")
                          .arg(dir.filePath("trace.jsonl"), why));
    if (!TraceReader::readAll(contents[2], brickLog, &why))
        return failed(QStringLiteral("check: %1 is not one JSON object a line: %2")
                          .arg(dir.filePath("ev3sim.log"), why));
    QList<QPair<QString, QByteArray>> logs;
    const QFileInfoList files = dir.entryInfoList(
        {QStringLiteral("*.log"), QStringLiteral("*.err")}, QDir::Files, QDir::Name);
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            logs.append({info.filePath(), file.readAll()});
    }
    return check(flow, trace, brickLog, logs, noBci, folder, kind);
}

} // namespace DemoCheck
