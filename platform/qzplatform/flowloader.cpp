/*
 * Turns a JSON flow description into a Flow, and gathers problems as FlowError entries instead of
 * stopping at the first bad entry. load() reads the file and hands its bytes to parse(), where a
 * Parser walks plug-ins, instances, wires and injections and keeps malformed entries out of the
 * Flow. Two further checks need facts that the JSON does not hold: checkModule() compares a Flow
 * with the kinds of one module, and checkObjects() compares it with the object names of one
 * instance. Both leave the Flow unchanged and return their own error lists.
 */
#include "flowloader.h"

#include "objectinfo.h"
#include "valueconversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

// Empty parts are skipped together with their separator, so the text narrows from file to field.
// Entry "wires[2]" with field "to[0]" gives "flow.json: wires[2]: to[0]: message", while a JSON
// syntax error, which has neither, gives "flow.json: message".
QString FlowError::text() const
{
    QString out = file;
    if (!entry.isEmpty())
        out += QStringLiteral(": ") + entry;
    if (!field.isEmpty())
        out += QStringLiteral(": ") + field;
    return out + QStringLiteral(": ") + message;
}

// The result points into the instances list, so it is valid only while this Flow lives and that
// list is not changed. An unknown name gives nullptr, which callers must test for.
const FlowInstance *Flow::instance(const QString &name) const
{
    for (const FlowInstance &i : instances)
        if (i.name == name)
            return &i;
    return nullptr;
}

namespace {

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// The names carry their article because callers put them straight after "not", as in "must be a
// string, not a list".
QString jsonKindName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    // An undefined value, meaning an absent field, ends up here; a JSON null is a separate case
    // above.
    default:
        return QStringLiteral("nothing");
    }
}

// Collects errors for one file and carries the helpers that read typed fields.
struct Parser
{
    // parse() fills these three fields by position, so their order is part of how a Parser is
    // built.
    QString file;
    QString baseDir;
    // A reference to the caller's list: errors land there directly, and the list must outlive the
    // Parser.
    QList<FlowError> &errors;

    void error(const QString &entry, const QString &field, const QString &message)
    {
        errors.append({file, entry, field, message});
    }

    // Reports each key of this one object that is not in the list; nested objects are not entered.
    // There is no return value, so an entry with a stray key can still be added to the Flow, but
    // the added error makes parse() return false.
    void unknownFields(const QJsonObject &o, const QString &entry,
                       std::initializer_list<const char *> known)
    {
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool ok = false;
            for (const char *k : known)
                ok = ok || it.key() == QLatin1String(k);
            if (!ok)
                error(entry, it.key(), QStringLiteral("unknown field"));
        }
    }

    // Writes to out only on success, so after a failure it keeps its former value. instances()
    // relies on this when it tests for an empty name later.
    bool requiredText(const QJsonObject &o, const QString &entry, const char *field, QString &out)
    {
        const QJsonValue v = o.value(QLatin1String(field));
        // Undefined means the key is absent. An explicit null is not undefined and falls through
        // to the type error, as "not null".
        if (v.isUndefined()) {
            error(entry, QLatin1String(field), QStringLiteral("missing"));
            return false;
        }
        if (!v.isString()) {
            error(entry, QLatin1String(field),
                  QStringLiteral("must be a string, not %1").arg(jsonKindName(v)));
            return false;
        }
        if (v.toString().isEmpty()) {
            error(entry, QLatin1String(field), QStringLiteral("must not be empty"));
            return false;
        }
        out = v.toString();
        return true;
    }

    // An optional integer field of at least `minimum`.
    bool integer(const QJsonObject &o, const QString &entry, const char *field, int minimum,
                 int &out)
    {
        const QJsonValue v = o.value(QLatin1String(field));
        // An absent field counts as success and leaves out alone, so the caller's value acts as
        // the default.
        if (v.isUndefined())
            return true;
        // A value that is not a number becomes NaN here, which also fails the comparison with its
        // own floor.
        const double d = v.toDouble(std::nan(""));
        // With a minimum of 1, 250 passes, 2.5 fails the floor test and 0 fails the minimum. The
        // upper limit of 1e9 keeps the conversion to int below within range.
        if (!v.isDouble() || d != std::floor(d) || d < minimum || d > 1e9) {
            error(entry, QLatin1String(field),
                  QStringLiteral("must be a whole number of at least %1").arg(minimum));
            return false;
        }
        out = int(d);
        return true;
    }

    // Splits "instance.object" and checks that the instance is declared. Whether the object exists
    // cannot be told from the JSON; that is left to checkObjects().
    bool endpoint(const QJsonValue &v, const QString &entry, const QString &field,
                  const QSet<QString> &names, FlowEndpoint &out)
    {
        if (!v.isString()) {
            error(entry, field,
                  QStringLiteral("must be \"instance.object\", not %1").arg(jsonKindName(v)));
            return false;
        }
        const QString text = v.toString();
        // The split is at the first dot, so "cam.out.x" gives instance "cam" and object "out.x".
        // This is unambiguous because instances() rejects names with a dot in them.
        const int dot = text.indexOf(QLatin1Char('.'));
        // A dot index of -1 (no dot) and 0 (nothing before it) are both caught by the first test,
        // and a dot at the very end by the second. Both halves are therefore non-empty below.
        if (dot <= 0 || dot == text.size() - 1) {
            error(entry, field, QStringLiteral("%1 is not \"instance.object\"").arg(quoted(text)));
            return false;
        }
        // Filled in before the name check, so out may hold text even when the result is false;
        // callers must go by the result.
        out.instance = text.left(dot);
        out.object = text.mid(dot + 1);
        if (!names.contains(out.instance)) {
            error(entry, field, QStringLiteral("unknown instance %1").arg(quoted(out.instance)));
            return false;
        }
        return true;
    }

    // An absent field and one of the wrong type both give an empty list, so callers can loop
    // without a further test. Only the wrong type is reported.
    QJsonArray list(const QJsonObject &o, const char *field, const QString &entry)
    {
        const QJsonValue v = o.value(QLatin1String(field));
        if (v.isUndefined())
            return {};
        if (!v.isArray()) {
            error(entry, QLatin1String(field),
                  QStringLiteral("must be a list, not %1").arg(jsonKindName(v)));
            return {};
        }
        return v.toArray();
    }

    void plugins(const QJsonObject &top, Flow &flow)
    {
        const QJsonArray items = list(top, "plugins", QStringLiteral("flow"));
        for (int i = 0; i < items.size(); ++i) {
            const QString entry = QStringLiteral("plugins[%1]").arg(i);
            if (!items[i].isString() || items[i].toString().isEmpty()) {
                error(entry, QString(), QStringLiteral("must be a plug-in file or name"));
                continue;
            }
            const QString name = items[i].toString();
            // An entry with a slash is a path and is resolved against baseDir: "lib/a.so" with
            // baseDir "/srv/flow" becomes "/srv/flow/lib/a.so", and an absolute path stays as it
            // is. An entry without a slash is kept as a bare name.
            flow.plugins.append(
                name.contains(QLatin1Char('/')) ? QDir(baseDir).absoluteFilePath(name) : name);
        }
    }

    // Adds the entries that pass to flow.instances, but goes on checking the rest of an entry
    // after a fault so that one run reports as much as possible.
    void instances(const QJsonObject &top, Flow &flow)
    {
        const QJsonArray items = list(top, "instances", QStringLiteral("flow"));
        QSet<QString> seen;
        for (int i = 0; i < items.size(); ++i) {
            const QString entry = QStringLiteral("instances[%1]").arg(i);
            if (!items[i].isObject()) {
                error(entry, QString(),
                      QStringLiteral("must be an object, not %1").arg(jsonKindName(items[i])));
                continue;
            }
            const QJsonObject o = items[i].toObject();
            unknownFields(o, entry, {"name", "module", "type", "settings"});
            FlowInstance inst;
            // The position in the JSON list, which can differ from the position in flow.instances
            // once an entry has been dropped. Later checks build "instances[n]" from it.
            inst.index = i;
            bool ok = requiredText(o, entry, "name", inst.name);
            if (ok && inst.name.contains(QLatin1Char('.'))) {
                error(entry, QStringLiteral("name"),
                      QStringLiteral("%1 has a '.' in it").arg(quoted(inst.name)));
                ok = false;
            }
            if (ok && seen.contains(inst.name)) {
                error(entry, QStringLiteral("name"),
                      QStringLiteral("%1 is used twice").arg(quoted(inst.name)));
                ok = false;
            }
            // The call stands before "&& ok" on purpose: the other way round, a bad name would
            // short-circuit it and hide errors in this field.
            ok = requiredText(o, entry, "module", inst.module) && ok;
            ok = requiredText(o, entry, "type", inst.type) && ok;
            const QJsonValue settings = o.value(QLatin1String("settings"));
            if (!settings.isUndefined() && !settings.isObject()) {
                error(entry, QStringLiteral("settings"),
                      QStringLiteral("must be an object, not %1").arg(jsonKindName(settings)));
                ok = false;
            }
            // An undefined or wrongly typed value converts to an empty object, so the loop below
            // does nothing for it.
            const QJsonObject s = settings.toObject();
            for (auto it = s.begin(); it != s.end(); ++it) {
                const QJsonValue v = it.value();
                // Only single values are allowed; null, lists and nested objects are refused here.
                if (!v.isBool() && !v.isDouble() && !v.isString()) {
                    error(entry, QStringLiteral("settings.") + it.key(),
                          QStringLiteral("must be true, false, a number or a string, not %1")
                              .arg(jsonKindName(v)));
                    ok = false;
                    continue;
                }
                inst.settings.append({it.key(), v});
            }
            // A name is remembered even when its entry failed for another reason, so a later entry
            // with the same name is still reported as a duplicate.
            if (!inst.name.isEmpty())
                seen.insert(inst.name);
            if (ok)
                flow.instances.append(inst);
        }
    }

    // Needs the declared names, gathered by parse() beforehand, to tell whether both ends of a
    // wire refer to a known instance.
    void wires(const QJsonObject &top, Flow &flow, const QSet<QString> &names)
    {
        const QJsonArray items = list(top, "wires", QStringLiteral("flow"));
        for (int i = 0; i < items.size(); ++i) {
            const QString entry = QStringLiteral("wires[%1]").arg(i);
            if (!items[i].isObject()) {
                error(entry, QString(),
                      QStringLiteral("must be an object, not %1").arg(jsonKindName(items[i])));
                continue;
            }
            const QJsonObject o = items[i].toObject();
            unknownFields(o, entry, {"from", "to"});
            FlowWire wire;
            wire.index = i;
            bool ok = true;
            if (!o.contains(QLatin1String("from"))) {
                error(entry, QStringLiteral("from"), QStringLiteral("missing"));
                ok = false;
            } else {
                ok = endpoint(o.value(QLatin1String("from")), entry, QStringLiteral("from"), names,
                              wire.from);
            }
            const QJsonValue to = o.value(QLatin1String("to"));
            if (to.isUndefined()) {
                error(entry, QStringLiteral("to"), QStringLiteral("missing"));
                ok = false;
            } else if (to.isArray()) {
                // Records which form the file used, since a single target and a list of one both
                // end up as one element in wire.to.
                wire.toList = true;
                const QJsonArray targets = to.toArray();
                if (targets.isEmpty()) {
                    error(entry, QStringLiteral("to"), QStringLiteral("is an empty list"));
                    ok = false;
                }
                for (int k = 0; k < targets.size(); ++k) {
                    FlowEndpoint e;
                    // Each target is checked even after one has failed, and the index k in the
                    // field name shows which one is meant.
                    if (endpoint(targets[k], entry, QStringLiteral("to[%1]").arg(k), names, e))
                        wire.to.append(e);
                    else
                        ok = false;
                }
            } else {
                FlowEndpoint e;
                // Anything that is not a list is treated as a single endpoint, and endpoint()
                // reports it if it is not a string.
                if (endpoint(to, entry, QStringLiteral("to"), names, e))
                    wire.to.append(e);
                else
                    ok = false;
            }
            // A wire is kept whole or not at all: with two good targets and one bad one, none of
            // the three is wired.
            if (ok)
                flow.wires.append(wire);
        }
    }

    // An injection needs a target and exactly one source of data, values or files; the timing
    // fields are optional.
    void injections(const QJsonObject &top, Flow &flow, const QSet<QString> &names)
    {
        const QJsonArray items = list(top, "injections", QStringLiteral("flow"));
        for (int i = 0; i < items.size(); ++i) {
            const QString entry = QStringLiteral("injections[%1]").arg(i);
            if (!items[i].isObject()) {
                error(entry, QString(),
                      QStringLiteral("must be an object, not %1").arg(jsonKindName(items[i])));
                continue;
            }
            const QJsonObject o = items[i].toObject();
            unknownFields(o, entry, {"to", "values", "files", "everyMs", "count", "delayMs"});
            FlowInjection inj;
            inj.index = i;
            bool ok = true;
            if (!o.contains(QLatin1String("to"))) {
                error(entry, QStringLiteral("to"), QStringLiteral("missing"));
                ok = false;
            } else {
                ok = endpoint(o.value(QLatin1String("to")), entry, QStringLiteral("to"), names,
                              inj.to);
            }
            const bool hasValues = o.contains(QLatin1String("values"));
            const bool hasFiles = o.contains(QLatin1String("files"));
            // Equal flags mean that both fields are present or both are absent. The message then
            // names the surplus "files" or the missing "values".
            if (hasValues == hasFiles) {
                error(entry, hasValues ? QStringLiteral("files") : QStringLiteral("values"),
                      hasValues ? QStringLiteral("give either values or files, not both")
                                : QStringLiteral("missing (give values or files)"));
                ok = false;
            } else if (hasValues) {
                ok = injectionValues(o, entry, inj) && ok;
            } else {
                ok = injectionFiles(o, entry, inj) && ok;
            }
            // The interval must be at least 1, while a delay of 0 is allowed. When absent, both
            // keep what FlowInjection starts with.
            ok = integer(o, entry, "everyMs", 1, inj.everyMs) && ok;
            ok = integer(o, entry, "delayMs", 0, inj.delayMs) && ok;
            // The default count comes from the items, so this must follow the reading of values or
            // files. An explicit "count" below replaces it.
            inj.count = inj.itemCount();
            const QJsonValue count = o.value(QLatin1String("count"));
            // Text is handled first because integer() would reject "forever" as not being a
            // number.
            if (count.isString()) {
                if (count.toString() == QLatin1String("forever")) {
                    inj.count = FlowInjection::Forever;
                } else {
                    error(entry, QStringLiteral("count"),
                          QStringLiteral("must be a number of at least 1 or \"forever\""));
                    ok = false;
                }
            } else if (!count.isUndefined() && !integer(o, entry, "count", 1, inj.count)) {
                ok = false;
            }
            if (ok)
                flow.injections.append(inj);
        }
    }

    bool injectionValues(const QJsonObject &o, const QString &entry, FlowInjection &inj)
    {
        const QJsonValue v = o.value(QLatin1String("values"));
        if (!v.isArray() || v.toArray().isEmpty()) {
            error(entry, QStringLiteral("values"), QStringLiteral("must be a non-empty list"));
            return false;
        }
        const QJsonArray values = v.toArray();
        bool ok = true;
        for (int k = 0; k < values.size(); ++k) {
            if (!values[k].isBool() && !values[k].isDouble() && !values[k].isString()) {
                error(entry, QStringLiteral("values[%1]").arg(k),
                      QStringLiteral("must be true, false, a number or a string, not %1")
                          .arg(jsonKindName(values[k])));
                ok = false;
            }
            // A value of the wrong type is appended too; that does no harm because the false
            // result makes injections() drop the whole injection.
            inj.values.append(values[k]);
        }
        return ok;
    }

    // Reads the contents while parsing, so an unreadable file is a parse error, and the bytes stay
    // in memory with the Flow.
    bool injectionFiles(const QJsonObject &o, const QString &entry, FlowInjection &inj)
    {
        const QJsonValue v = o.value(QLatin1String("files"));
        if (!v.isArray() || v.toArray().isEmpty()) {
            error(entry, QStringLiteral("files"), QStringLiteral("must be a non-empty list"));
            return false;
        }
        const QJsonArray files = v.toArray();
        bool ok = true;
        for (int k = 0; k < files.size(); ++k) {
            const QString field = QStringLiteral("files[%1]").arg(k);
            if (!files[k].isString() || files[k].toString().isEmpty()) {
                error(entry, field, QStringLiteral("must be a file name"));
                ok = false;
                continue;
            }
            // Relative names are resolved against baseDir, not the working directory of the
            // process.
            QFile file(QDir(baseDir).absoluteFilePath(files[k].toString()));
            if (!file.open(QIODevice::ReadOnly)) {
                error(entry, field,
                      QStringLiteral("cannot read %1: %2")
                          .arg(quoted(files[k].toString()), file.errorString()));
                ok = false;
                continue;
            }
            // fileNames and files are parallel lists: element n of one belongs to element n of the
            // other, so both are appended together and only after a successful open. The name is
            // kept as written in the JSON, not resolved.
            inj.fileNames.append(files[k].toString());
            inj.files.append(file.readAll());
        }
        return ok;
    }
};

// Returns a pointer into the caller's list, or nullptr if no kind has this type name. The list
// must stay alive and unchanged while the pointer is used.
const PlatformProtocol::KindDesc *findKind(const QList<PlatformProtocol::KindDesc> &kinds,
                                           const QString &typeName)
{
    for (const PlatformProtocol::KindDesc &k : kinds)
        if (k.typeName == typeName)
            return &k;
    return nullptr;
}

// As with findKind(), the pointer refers to the argument's own storage and is nullptr when nothing
// matches.
const PlatformProtocol::ObjectDesc *findObject(const PlatformProtocol::KindDesc &kind,
                                               const QString &name)
{
    for (const PlatformProtocol::ObjectDesc &o : kind.objects)
        if (o.name == name)
            return &o;
    return nullptr;
}

// Both bits are needed, so a readable object without the process bit is not an output and cannot
// be the source of a wire.
bool isOutput(quint8 kind)
{
    return (kind & ObjectInfo::KindProcess) && (kind & ObjectInfo::KindReadable);
}

} // namespace

// Returns true only if this call added no errors. After false, flow may still hold the entries
// that passed, so callers must not take a filled Flow as a sign of success.
bool FlowLoader::parse(const QByteArray &json, const QString &fileName, const QString &baseDir,
                       Flow &flow, QList<FlowError> &errors)
{
    // Starts from an empty Flow, so nothing from an earlier parse remains, even if the JSON turns
    // out to be unreadable.
    flow = Flow();
    flow.fileName = fileName;
    // The list may already hold errors from elsewhere. Comparing sizes at the end keeps those from
    // counting against this file.
    const int before = errors.size();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        errors.append({fileName, QString(), QString(),
                       QStringLiteral("not valid JSON at offset %1: %2")
                           .arg(parseError.offset)
                           .arg(parseError.errorString())});
        return false;
    }
    if (!doc.isObject()) {
        errors.append(
            {fileName, QString(), QString(), QStringLiteral("a flow file holds one JSON object")});
        return false;
    }
    const QJsonObject top = doc.object();
    Parser p{fileName, baseDir, errors};
    p.unknownFields(top, QStringLiteral("flow"), {"plugins", "instances", "wires", "injections"});
    p.plugins(top, flow);
    p.instances(top, flow);
    // Names of instances with errors still count, so that their wires do not add a second,
    // misleading "unknown instance" error.
    QSet<QString> names;
    // Read from the raw JSON and not from flow.instances, which lacks the dropped entries. Values
    // of the wrong type convert to an empty object or string here and are skipped without a second
    // report.
    const QJsonArray declared = top.value(QLatin1String("instances")).toArray();
    for (const QJsonValue &v : declared) {
        const QString name = v.toObject().value(QLatin1String("name")).toString();
        if (!name.isEmpty())
            names.insert(name);
    }
    p.wires(top, flow, names);
    p.injections(top, flow, names);
    return errors.size() == before;
}

// Uses the folder of the flow file as baseDir, so a flow and the files beside it can be moved
// together. If the file cannot be opened, flow is left as it was.
bool FlowLoader::load(const QString &path, Flow &flow, QList<FlowError> &errors)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        errors.append({path, QString(), QString(),
                       QStringLiteral("cannot read the flow file: %1").arg(file.errorString())});
        return false;
    }
    return parse(file.readAll(), path, QFileInfo(path).absolutePath(), flow, errors);
}

// Checks only what belongs to the given module, so it is meant to be called once per module. For a
// wire from module A to module B, the call for A checks "from" and the call for B checks "to".
QList<FlowError> FlowLoader::checkModule(const Flow &flow, const QString &module,
                                         const QList<PlatformProtocol::KindDesc> &kinds,
                                         QStringList *badInstances)
{
    QList<FlowError> errors;
    auto error = [&](const QString &entry, const QString &field, const QString &message) {
        errors.append({flow.fileName, entry, field, message});
    };
    // The kind of each of this module's instances that can be created.
    QHash<QString, const PlatformProtocol::KindDesc *> kindOf;
    for (const FlowInstance &inst : flow.instances) {
        if (inst.module != module)
            continue;
        const PlatformProtocol::KindDesc *kind = findKind(kinds, inst.type);
        const QString entry = QStringLiteral("instances[%1]").arg(inst.index);
        if (!kind) {
            // The kinds that do exist are listed in the message, so a misspelt type can be
            // corrected from the error alone.
            QStringList known;
            for (const PlatformProtocol::KindDesc &k : kinds)
                known.append(k.typeName);
            error(entry, QStringLiteral("type"),
                  QStringLiteral("module %1 has no kind %2 (it has: %3)")
                      .arg(quoted(module), quoted(inst.type), known.join(QStringLiteral(", "))));
            // The list is optional. It gives the caller the names of instances whose kind the
            // module does not have; other errors do not put a name in it.
            if (badInstances)
                badInstances->append(inst.name);
            continue;
        }
        kindOf.insert(inst.name, kind);
        for (const auto &setting : inst.settings) {
            const PlatformProtocol::ObjectDesc *object = findObject(*kind, setting.first);
            // An object that the kind does not declare is passed over without an error here;
            // checkObjects() tests names against a list of objects instead.
            if (!object)
                continue;
            const QString field = QStringLiteral("settings.") + setting.first;
            QString why;
            // The conversion is a trial run: its bytes are thrown away, and only success or the
            // reason in why is used.
            QByteArray ignored;
            if (!(object->kind & ObjectInfo::KindWritable))
                error(entry, field,
                      QStringLiteral("%1 of %2 is an output, not a setting or input")
                          .arg(quoted(setting.first), quoted(inst.type)));
            else if (!ValueConversion::fromJson(setting.second, object->valueType(), ignored, &why))
                error(entry, field, why);
        }
    }
    // Gives nullptr if the instance is not in kindOf or its kind does not declare the object. The
    // callers below treat both as nothing to check.
    auto declared = [&](const FlowEndpoint &e) -> const PlatformProtocol::ObjectDesc * {
        const PlatformProtocol::KindDesc *kind = kindOf.value(e.instance);
        return kind ? findObject(*kind, e.object) : nullptr;
    };
    for (const FlowWire &wire : flow.wires) {
        const QString entry = QStringLiteral("wires[%1]").arg(wire.index);
        if (const PlatformProtocol::ObjectDesc *from = declared(wire.from)) {
            // The two ends use different tests: a source must be an output by isOutput(), while a
            // target must have the writable bit.
            if (!isOutput(from->kind))
                error(entry, QStringLiteral("from"),
                      QStringLiteral("%1 is not an output").arg(wire.from.text()));
        }
        for (int k = 0; k < wire.to.size(); ++k) {
            const PlatformProtocol::ObjectDesc *to = declared(wire.to[k]);
            if (to && !(to->kind & ObjectInfo::KindWritable))
                error(entry, wire.toField(k),
                      QStringLiteral("%1 is an output, not an input or setting")
                          .arg(wire.to[k].text()));
        }
    }
    for (const FlowInjection &inj : flow.injections) {
        const PlatformProtocol::ObjectDesc *to = declared(inj.to);
        if (to && !(to->kind & ObjectInfo::KindWritable))
            error(QStringLiteral("injections[%1]").arg(inj.index), QStringLiteral("to"),
                  QStringLiteral("%1 is an output, not an input or setting").arg(inj.to.text()));
    }
    return errors;
}

// Checks one instance against the object names given for it, and covers each place where a flow
// can mention an object: settings, both ends of wires, and injection targets.
QList<FlowError> FlowLoader::checkObjects(const Flow &flow, const QString &instance,
                                          const QStringList &objectNames)
{
    QList<FlowError> errors;
    auto check = [&](const FlowEndpoint &e, const QString &entry, const QString &field) {
        // Endpoints of other instances are ignored, so the loops below can pass everything
        // through. For instance "a" with the single object "out", "a.out" and "b.in" pass without
        // an error and "a.foo" is reported.
        if (e.instance == instance && !objectNames.contains(e.object))
            errors.append({flow.fileName, entry, field,
                           QStringLiteral("instance %1 has no object %2")
                               .arg(quoted(instance), quoted(e.object))});
    };
    // If the flow has no such instance, there are no settings to look at and this step is skipped.
    if (const FlowInstance *inst = flow.instance(instance)) {
        for (const auto &setting : inst->settings)
            check({instance, setting.first}, QStringLiteral("instances[%1]").arg(inst->index),
                  QStringLiteral("settings.") + setting.first);
    }
    for (const FlowWire &wire : flow.wires) {
        const QString entry = QStringLiteral("wires[%1]").arg(wire.index);
        check(wire.from, entry, QStringLiteral("from"));
        for (int k = 0; k < wire.to.size(); ++k)
            check(wire.to[k], entry, wire.toField(k));
    }
    for (const FlowInjection &inj : flow.injections)
        check(inj.to, QStringLiteral("injections[%1]").arg(inj.index), QStringLiteral("to"));
    return errors;
}
