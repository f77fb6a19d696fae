#include "flowruntime.h"
#include "objectinfo.h"
#include "probemodule.h"
#include "tracewriter.h"
#include "valueconversion.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

using namespace PlatformProtocol;

namespace {

// A value as the tests write it: bytes in hex, everything else as the trace shows it.
QString valueText(int type, const QByteArray &encoded)
{
    if (type == qz::typeCode(QStringLiteral("bytes")))
        return QString::fromLatin1(qz::decodeValue(type, encoded).toByteArray().toHex());
    const QByteArray json = QJsonDocument(QJsonArray{TraceWriter::valueJson(type, encoded)})
                                .toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace

// The runtime alone, driven by scripts: each step is an event that a module or the clock
// would cause, and every command the runtime gives back is written down as one line.
//   declare N Name           module N declares itself with the probe's kinds
//   gone N                   module N goes
//   created I [as ID]        the module asked for flow instance I creates it (next free id)
//   refused I / destroyed I  it refuses the creation / destroys the instance itself
//   object I ID NAME TYPE KIND, unobject I NAME    an object declared or removed later
//   output I.OBJECT TYPE VALUE|malformed    an output value ("raw N ID OBJECTID ..." by ids)
//   time T                   time passes up to T ms (written down as "@T")
//   next                     what is due next (written down as "next T")
// Commands: "create N I", "set N I.OBJECT TYPE VALUE", "started N I", "ended N I",
// "error MODULE: TEXT", and "fault N TEXT" for an answer that drops the module.
class tst_FlowRuntime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void placement_data();
    void placement();
    void routing_data();
    void routing();
    void injections_data();
    void injections();
    void moduleThatNeverDeclaresIsNamedOnce();

private:
    void addColumns();
    void load(const QByteArray &json);
    void run(const QStringList &steps);
    void step(const QString &line);

    QList<KindDesc> probeKinds;
    std::unique_ptr<FlowRuntime> runtime;
    QStringList log;
    QHash<QString, CreateInstance> asked;               // by flow name: the last create asked
    QHash<QString, int> askedOf;                        // by flow name: the module asked
    QHash<QPair<int, quint16>, QString> names;          // (module, instance id) -> flow name
    QHash<QString, QHash<QString, ObjectDesc>> objects; // flow name -> object name -> desc
    QHash<int, quint16> nextId;
};

void tst_FlowRuntime::initTestCase()
{
    ProbeModule module(QStringLiteral("Probe"), QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    probeKinds = KindDesc::allOf(module);
    QCOMPARE(probeKinds.size(), 1);
}

void tst_FlowRuntime::init()
{
    runtime = std::make_unique<FlowRuntime>();
    log.clear();
    asked.clear();
    askedOf.clear();
    names.clear();
    objects.clear();
    nextId.clear();
    connect(runtime.get(), &FlowRuntime::createRequested, this,
            [this](int module, const CreateInstance &m) {
                asked.insert(m.name, m);
                askedOf.insert(m.name, module);
                log << QStringLiteral("create %1 %2").arg(module).arg(m.name);
            });
    connect(runtime.get(), &FlowRuntime::setValueRequested, this,
            [this](int module, const SetValue &m) {
                const QString instance = names.value({module, m.instanceId}, QStringLiteral("?"));
                QString object = QStringLiteral("#%1").arg(m.objectId);
                for (const ObjectDesc &o : objects.value(instance))
                    if (o.objectId == m.objectId)
                        object = o.name;
                log << QStringLiteral("set %1 %2.%3 %4 %5")
                           .arg(module)
                           .arg(instance, object, qz::typeName(m.type), valueText(m.type, m.value));
            });
    connect(runtime.get(), &FlowRuntime::errorReported, this,
            [this](const QString &module, const QString &text) {
                log << QStringLiteral("error %1: %2").arg(module, text);
            });
    connect(runtime.get(), &FlowRuntime::instanceStarted, this,
            [this](int module, const QString &name) {
                log << QStringLiteral("started %1 %2").arg(module).arg(name);
            });
    connect(runtime.get(), &FlowRuntime::instanceEnded, this,
            [this](int module, const QString &name) {
                log << QStringLiteral("ended %1 %2").arg(module).arg(name);
            });
}

void tst_FlowRuntime::addColumns()
{
    QTest::addColumn<QByteArray>("flow");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
}

void tst_FlowRuntime::load(const QByteArray &json)
{
    Flow flow;
    QList<FlowError> errors;
    QVERIFY(FlowLoader::parse(json, QStringLiteral("test.json"), QDir::tempPath(), flow, errors));
    runtime->setFlow(flow);
}

void tst_FlowRuntime::run(const QStringList &steps)
{
    for (const QString &line : steps) {
        step(line);
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_FlowRuntime::step(const QString &line)
{
    const QStringList w = line.split(QLatin1Char(' '));
    const QString &what = w[0];
    if (what == QLatin1String("declare")) {
        runtime->moduleDeclared(w[1].toInt(), w[2], probeKinds);
    } else if (what == QLatin1String("gone")) {
        runtime->moduleGone(w[1].toInt());
    } else if (what == QLatin1String("created")) {
        QVERIFY2(asked.contains(w[1]), qPrintable(line));
        const int module = askedOf.value(w[1]);
        const quint16 id = w.size() > 3 ? quint16(w[3].toUInt()) : ++nextId[module];
        InstanceCreated m{asked.value(w[1]).requestId, id, probeKinds[0].typeId, w[1],
                          probeKinds[0].objects};
        names.insert({module, id}, w[1]);
        for (const ObjectDesc &o : probeKinds[0].objects)
            objects[w[1]].insert(o.name, o);
        const QString fault = runtime->instanceCreated(module, m);
        if (!fault.isEmpty())
            log << QStringLiteral("fault %1 %2").arg(module).arg(fault);
    } else if (what == QLatin1String("refused")) {
        const QString fault = runtime->createFailed(
            askedOf.value(w[1]), CreateFailed{asked.value(w[1]).requestId, "out of bricks"});
        if (!fault.isEmpty())
            log << QStringLiteral("fault %1 %2").arg(askedOf.value(w[1])).arg(fault);
    } else if (what == QLatin1String("destroyed")) {
        QVERIFY(runtime->instanceDestroyed(askedOf.value(w[1]), runtime->instanceId(w[1])));
    } else if (what == QLatin1String("object")) {
        ObjectDesc o;
        o.objectId = quint8(w[2].toUInt());
        o.name = w[3];
        o.kind = w[5] == QLatin1String("output")  ? ObjectInfo::Output
                 : w[5] == QLatin1String("input") ? ObjectInfo::Input
                                                  : ObjectInfo::Setting;
        const int type = qz::typeCode(w[4]);
        if (o.kind & ObjectInfo::KindReadable) {
            o.readType = quint8(type);
            o.readSize = quint16(qz::valueSize(type));
        }
        if (o.kind & ObjectInfo::KindWritable) {
            o.writeType = quint8(type);
            o.writeSize = quint16(qz::valueSize(type));
        }
        objects[w[1]].insert(o.name, o);
        runtime->objectDeclared(askedOf.value(w[1]), ObjectDeclared{runtime->instanceId(w[1]), o});
    } else if (what == QLatin1String("unobject")) {
        // The test keeps its id, to send values for the object that is gone.
        const ObjectDesc o = objects.value(w[1]).value(w[2]);
        runtime->objectRemoved(askedOf.value(w[1]),
                               ObjectRemoved{runtime->instanceId(w[1]), o.objectId});
    } else if (what == QLatin1String("output") || what == QLatin1String("raw")) {
        OutputValue m;
        int module;
        int at;
        if (what == QLatin1String("output")) {
            const QString instance = w[1].section(QLatin1Char('.'), 0, 0);
            module = askedOf.value(instance);
            m.instanceId = runtime->instanceId(instance);
            m.objectId = objects.value(instance).value(w[1].section(QLatin1Char('.'), 1)).objectId;
            at = 2;
        } else {
            module = w[1].toInt();
            m.instanceId = quint16(w[2].toUInt());
            m.objectId = quint8(w[3].toUInt());
            at = 4;
        }
        m.type = quint8(qz::typeCode(w[at]));
        const QString value = w.mid(at + 1).join(QLatin1Char(' '));
        m.value = value == QLatin1String("malformed") ? QByteArray::fromHex("0000c0")
                                                      : qz::encodeVariant(m.type, value);
        runtime->outputReceived(module, m);
    } else if (what == QLatin1String("time")) {
        log << QLatin1Char('@') + w[1];
        runtime->advanceTo(w[1].toLongLong());
    } else if (what == QLatin1String("next")) {
        log << QStringLiteral("next %1").arg(runtime->nextDueMs());
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step: ") + line));
    }
}

void tst_FlowRuntime::placement_data()
{
    addColumns();
    QTest::newRow("instances go to the modules of their names; settings follow creation")
        << QByteArray(R"({"instances": [
               {"name": "a", "module": "ModA", "type": "Probe", "settings": {"gain": 3}},
               {"name": "b", "module": "ModB", "type": "Probe"}]})")
        << QStringList{"declare 1 ModA", "declare 2 ModB", "created a", "created b"}
        << QStringList{"create 1 a", "create 2 b", "set 1 a.gain float 3", "started 1 a",
                       "started 2 b"};
    QTest::newRow("the first of two modules of one name hosts; the instance moves when it goes")
        << QByteArray(R"({"instances": [{"name": "a", "module": "Twin", "type": "Probe"}]})")
        << QStringList{"declare 1 Twin", "declare 2 Twin", "created a", "gone 1", "created a"}
        << QStringList{"create 1 a", "started 1 a", "ended 1 a", "create 2 a", "started 2 a"};
    QTest::newRow("a module that comes back gets its instances and their settings again")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "Probe",
                                         "settings": {"label": "again"}}]})")
        << QStringList{"declare 1 M", "created a", "gone 1", "declare 2 M", "created a"}
        << QStringList{"create 1 a", "set 1 a.label string \"again\"", "started 1 a", "ended 1 a",
                       "create 2 a", "set 2 a.label string \"again\"", "started 2 a"};
    QTest::newRow("a module that refuses is not asked again; another connection is")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "Probe"}]})")
        << QStringList{"declare 1 M", "refused a", "declare 2 M", "gone 2", "gone 1", "declare 3 M"}
        << QStringList{"create 1 a", "error M: cannot create a (Probe): out of bricks",
                       "create 2 a", "create 3 a"};
    QTest::newRow("an instance its module destroys is not asked of that module again")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "Probe"}]})")
        << QStringList{"declare 1 M", "created a", "destroyed a", "declare 2 M"}
        << QStringList{"create 1 a", "started 1 a", "ended 1 a", "create 2 a"};
    QTest::newRow("an unknown type is reported and not asked for")
        << QByteArray(R"({"instances": [{"name": "z", "module": "M", "type": "Nope"},
                                        {"name": "a", "module": "M", "type": "Probe"}]})")
        << QStringList{"declare 1 M"}
        << QStringList{"error M: test.json: instances[0]: type: module \"M\" has no kind "
                       "\"Nope\" (it has: Probe)",
                       "create 1 a"};
    QTest::newRow("settings of objects declared later are sent when they come")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "Probe",
                                         "settings": {"extra": 2, "extraLabel1": "late"}}]})")
        << QStringList{"declare 1 M", "created a", "object a 13 extraLabel1 string setting"}
        << QStringList{"create 1 a", "set 1 a.extra int 2", "started 1 a",
                       "set 1 a.extraLabel1 string \"late\""};
    QTest::newRow("objects still missing after the check time are reported")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "Probe"}],
                          "wires": [{"from": "a.out", "to": ["a.in", "a.nothing"]}]})")
        << QStringList{"declare 1 M", "time 10", "created a", "next", "time 1009", "time 1010"}
        << QStringList{"create 1 a",
                       "@10",
                       "started 1 a",
                       "next 1000",
                       "@1009",
                       "@1010",
                       "error M: test.json: wires[0]: to[1]: instance \"a\" has no object "
                       "\"nothing\""};
    QTest::newRow("an answer to a request not made drops the module")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "Probe"}]})")
        << QStringList{"declare 1 M", "created a", "created a"}
        << QStringList{"create 1 a", "started 1 a",
                       "fault 1 instance created for request 1, which it was not asked"};
    QTest::newRow("an instance id given twice drops the module")
        << QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "Probe"},
                                        {"name": "b", "module": "M", "type": "Probe"}]})")
        << QStringList{"declare 1 M", "created a as 4", "created b as 4"}
        << QStringList{"create 1 a", "create 1 b", "started 1 a",
                       "fault 1 instance id 4 given twice"};
}

void tst_FlowRuntime::placement()
{
    QFETCH(QByteArray, flow);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    load(flow);
    run(steps);
    QCOMPARE(log, expected);
}

void tst_FlowRuntime::routing_data()
{
    addColumns();
    const auto flow = [](const char *wires) -> QByteArray {
        return QByteArray(R"({"instances": [{"name": "a", "module": "A", "type": "Probe"},
                                            {"name": "b", "module": "B", "type": "Probe"}],
                              "wires": )") +
               wires + "}";
    };
    QTest::newRow("a float goes to float, int and bool inputs, converted")
        << flow(R"([{"from": "a.out", "to": ["b.in", "b.count", "b.flag"]}])")
        << QStringList{"output a.out float 2.6"}
        << QStringList{"set 2 b.in float 2.6", "set 2 b.count int 3", "set 2 b.flag bool true"};
    QTest::newRow("strings to strings, bytes to bytes")
        << flow(R"([{"from": "a.echo", "to": "b.text"}, {"from": "a.blobEcho", "to": "b.blob"}])")
        << QStringList{"output a.echo string hi there", "output a.blobEcho bytes ab"}
        << QStringList{"set 2 b.text string \"hi there\"", "set 2 b.blob bytes 6162"};
    QTest::newRow("a target that does not fit is reported once; the others still get the value")
        << flow(R"([{"from": "a.out", "to": ["b.text", "b.count"]}])")
        << QStringList{"output a.out float 1", "output a.out float 2"}
        << QStringList{"error A: test.json: wires[0]: b.text: float value from a.out does not "
                       "fit its string; dropped",
                       "set 2 b.count int 1", "set 2 b.count int 2"};
    QTest::newRow("a malformed value is dropped and said once per connection")
        << flow(R"([{"from": "a.out", "to": "b.in"}])")
        << QStringList{"output a.out float malformed",
                       "output a.out float malformed",
                       "output a.out float 1.5",
                       "gone 1",
                       "declare 3 A",
                       "created a",
                       "output a.out float malformed"}
        << QStringList{"error A: malformed float value from a.out dropped (said once per "
                       "connection)",
                       "set 2 b.in float 1.5",
                       "ended 1 a",
                       "create 3 a",
                       "started 3 a",
                       "error A: malformed float value from a.out dropped (said once per "
                       "connection)"};
    QTest::newRow("values of unknown instances and objects are dropped with one line each")
        << flow(R"([{"from": "a.out", "to": "b.in"}])")
        << QStringList{"raw 1 9 2 float 1", "raw 1 8 2 float 1", "raw 1 1 99 float 1",
                       "raw 1 1 99 float 1"}
        << QStringList{"error A: output value for unknown instance 9 dropped (said once per "
                       "connection)",
                       "error A: output value for unknown object 99 of a dropped"};
    QTest::newRow("a wire follows its target to the other module of that name")
        << QByteArray(R"({"instances": [{"name": "a", "module": "A", "type": "Probe"},
                                        {"name": "b", "module": "B", "type": "Probe"}],
                          "wires": [{"from": "a.out", "to": "b.in"}]})")
        << QStringList{"declare 3 B", "gone 2", "created b", "output a.out float 1"}
        << QStringList{"ended 2 b", "create 3 b", "started 3 b", "set 3 b.in float 1"};
    QTest::newRow("a removed object carries nothing until it is declared again")
        << flow(R"([{"from": "a.extra0", "to": "b.count"}])")
        << QStringList{"object a 11 extra0 int output",
                       "output a.extra0 int 4",
                       "unobject a extra0",
                       "output a.extra0 int 5",
                       "unobject b count",
                       "object a 11 extra0 int output",
                       "output a.extra0 int 6",
                       "object b 8 count int input",
                       "output a.extra0 int 7"}
        << QStringList{"set 2 b.count int 4",
                       "error A: output value for unknown object 11 of a dropped",
                       "set 2 b.count int 7"};
}

void tst_FlowRuntime::routing()
{
    QFETCH(QByteArray, flow);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    load(flow);
    run({"declare 1 A", "declare 2 B", "created a", "created b"});
    log.clear();
    run(steps);
    QCOMPARE(log, expected);
}

void tst_FlowRuntime::injections_data()
{
    addColumns();
    const auto flow = [](const char *injection) -> QByteArray {
        return QByteArray(R"({"instances": [{"name": "a", "module": "M", "type": "Probe"}],
                              "injections": [)") +
               injection + "]}";
    };
    QTest::newRow("after the delay, then every everyMs, round the list, count sends")
        << flow(R"({"to": "a.in", "values": [1, 2], "everyMs": 10, "count": 3, "delayMs": 5})")
        << QStringList{"next",    "time 4",  "time 5", "time 14",
                       "time 15", "time 25", "next",   "time 60"}
        << QStringList{"next 5",
                       "@4",
                       "@5",
                       "set 1 a.in float 1",
                       "@14",
                       "@15",
                       "set 1 a.in float 2",
                       "@25",
                       "set 1 a.in float 1",
                       "next 1000",
                       "@60"};
    QTest::newRow("a late wake-up sends once, not a burst")
        << flow(R"({"to": "a.count", "values": [7], "everyMs": 10, "count": "forever"})")
        << QStringList{"time 0", "time 35", "time 44", "time 45"}
        << QStringList{"@0",  "set 1 a.count int 7", "@35", "set 1 a.count int 7", "@44",
                       "@45", "set 1 a.count int 7"};
    QTest::newRow("an object declared later gets the injection from then on")
        << flow(R"({"to": "a.extraLabel0", "values": ["x"], "everyMs": 10, "count": 2})")
        << QStringList{"time 0", "object a 11 extraLabel0 string setting", "time 10", "time 20",
                       "time 30"}
        << QStringList{"@0",
                       "@10",
                       "set 1 a.extraLabel0 string \"x\"",
                       "@20",
                       "set 1 a.extraLabel0 string \"x\"",
                       "@30"};
    QTest::newRow("a value that does not fit ends the injection with an error")
        << flow(R"({"to": "a.label", "values": ["ok", 5], "everyMs": 10})")
        << QStringList{"time 0", "time 10", "time 20"}
        << QStringList{"@0", "set 1 a.label string \"ok\"", "@10",
                       "error M: test.json: injections[0]: values[1]: a string needs a JSON "
                       "string",
                       "@20"};
    QTest::newRow("an instance created again starts its injection over")
        << flow(R"({"to": "a.in", "values": [1, 2, 3], "everyMs": 10})")
        << QStringList{"time 0",    "time 10", "gone 1", "declare 2 M",
                       "created a", "time 10", "time 20"}
        << QStringList{"@0",
                       "set 1 a.in float 1",
                       "@10",
                       "set 1 a.in float 2",
                       "ended 1 a",
                       "create 2 a",
                       "started 2 a",
                       "@10",
                       "set 2 a.in float 1",
                       "@20",
                       "set 2 a.in float 2"};
}

void tst_FlowRuntime::injections()
{
    QFETCH(QByteArray, flow);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    load(flow);
    run({"declare 1 M", "created a"});
    log.clear();
    run(steps);
    QCOMPARE(log, expected);
}

void tst_FlowRuntime::moduleThatNeverDeclaresIsNamedOnce()
{
    runtime->setCheckAfterMs(100);
    load(R"({"instances": [{"name": "a", "module": "ModA", "type": "Probe"},
                           {"name": "b", "module": "ModX", "type": "Probe"},
                           {"name": "c", "module": "ModX", "type": "Probe"}]})");
    run({"declare 1 ModA", "time 99"});
    QTest::ignoreMessage(QtWarningMsg, "test.json: instances[1]: module: no module \"ModX\" has "
                                       "connected within 100 ms; its instances wait for it");
    run({"time 100", "next", "time 500", "declare 2 ModX"});
    // A late module is still served.
    QCOMPARE(log, (QStringList{"create 1 a", "@99", "@100", "next -1", "@500", "create 2 b",
                               "create 2 c"}));
}

QTEST_GUILESS_MAIN(tst_FlowRuntime)
#include "tst_flowruntime.moc"
