// Flow files as qzplatform reads them: parsed, checked against the kinds of a module that has
// an object of every type and kind, checked for objects an instance lacks, every setting and
// injected value converted for every object type, and then run: each module of the flow
// declares that kind, answers every create, and time passes past the checks.
#include "everytype.h"
#include "flowloader.h"
#include "flowruntime.h"
#include "fuzzsupport.h"
#include "valueconversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace PlatformProtocol;

namespace {

const int valueTypes[] = {ValueConversion::Bool, ValueConversion::Int, ValueConversion::Float,
                          ValueConversion::String, ValueConversion::Bytes};

void convertAll(const QJsonValue &value)
{
    for (int type : valueTypes) {
        QByteArray encoded;
        QString why;
        const bool ok = ValueConversion::fromJson(value, type, encoded, &why);
        if (ok != ValueConversion::jsonFits(value, type))
            fuzz::fail("fuzz_flowloader", "fromJson and jsonFits disagree");
        if (!ok && why.isEmpty())
            fuzz::fail("fuzz_flowloader", "a refused value without its reason");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::application();
    // Relative file names in injections resolve here; "a.bin" exists.
    static QTemporaryDir baseDir;
    static const QList<KindDesc> kinds = [] {
        QFile file(QDir(baseDir.path()).filePath(QStringLiteral("a.bin")));
        if (file.open(QIODevice::WriteOnly))
            file.write("\x89PNG\r\n", 6);
        EveryType every;
        KindDesc kind;
        kind.typeId = every.typeId;
        kind.typeName = every.typeName;
        for (int id = 0; id < 7; ++id)
            kind.objects.append(ObjectDesc::from(*every.objectById(quint8(id))));
        return QList<KindDesc>{kind};
    }();

    Flow flow;
    QList<FlowError> errors;
    const bool ok = FlowLoader::parse(QByteArray(reinterpret_cast<const char *>(data), int(size)),
                                      QStringLiteral("fuzz.json"), baseDir.path(), flow, errors);
    if (ok != errors.isEmpty())
        fuzz::fail("fuzz_flowloader", "parse result and errors disagree");
    for (const FlowError &e : qAsConst(errors))
        if (e.file.isEmpty() || e.message.isEmpty() || e.text().isEmpty())
            fuzz::fail("fuzz_flowloader", "an error without its place or text");
    if (!ok)
        return 0;

    auto known = [&](const FlowEndpoint &e) {
        if (!flow.instance(e.instance) || e.object.isEmpty())
            fuzz::fail("fuzz_flowloader", "an endpoint of an instance the flow does not have");
    };
    for (const FlowWire &wire : qAsConst(flow.wires)) {
        known(wire.from);
        if (wire.to.isEmpty())
            fuzz::fail("fuzz_flowloader", "a wire to nowhere");
        for (const FlowEndpoint &to : wire.to)
            known(to);
    }
    for (const FlowInjection &inj : qAsConst(flow.injections)) {
        known(inj.to);
        if (inj.itemCount() == 0 || inj.everyMs < 1 || inj.delayMs < 0 ||
            (inj.count < 1 && inj.count != FlowInjection::Forever))
            fuzz::fail("fuzz_flowloader", "an injection that cannot run");
        for (const QJsonValue &v : inj.values)
            convertAll(v);
        for (const QByteArray &contents : inj.files)
            for (int type : valueTypes) {
                QByteArray encoded;
                ValueConversion::fromFile(contents, type, encoded);
            }
    }
    QStringList objectNames;
    for (const ObjectDesc &o : kinds.first().objects)
        objectNames.append(o.name);
    QSet<QString> modules;
    for (const FlowInstance &inst : qAsConst(flow.instances)) {
        for (const auto &setting : inst.settings)
            convertAll(setting.second);
        modules.insert(inst.module);
        FlowLoader::checkObjects(flow, inst.name, objectNames);
    }
    for (const QString &module : qAsConst(modules))
        FlowLoader::checkModule(flow, module, kinds);

    FlowRuntime runtime;
    QList<QPair<int, CreateInstance>> asked;
    QObject::connect(&runtime, &FlowRuntime::createRequested,
                     [&](int module, const CreateInstance &m) {
                         asked.append({module, m});
                     });
    runtime.setFlow(flow);
    int number = 0;
    for (const QString &module : qAsConst(modules))
        runtime.moduleDeclared(++number, module, kinds);
    quint16 nextId = 0;
    for (const auto &ask : qAsConst(asked)) {
        const InstanceCreated created{ask.second.requestId, ++nextId, ask.second.typeId,
                                      ask.second.name, kinds.first().objects};
        if (!runtime.instanceCreated(ask.first, created).isEmpty())
            fuzz::fail("fuzz_flowloader", "the runtime refused the answer to its own request");
        if (runtime.instanceId(ask.second.name) != nextId)
            fuzz::fail("fuzz_flowloader", "a created instance without its id");
    }
    for (qint64 t = 0; t <= 3000; t += 250)
        runtime.advanceTo(t);
    for (int module = 1; module <= number; ++module)
        runtime.moduleGone(module);
    for (const FlowInstance &inst : qAsConst(flow.instances))
        if (runtime.instanceId(inst.name) != 0)
            fuzz::fail("fuzz_flowloader", "an instance outlives its module");
    if (runtime.nextDueMs() != -1)
        fuzz::fail("fuzz_flowloader", "something still due after every module has gone");
    return 0;
}
