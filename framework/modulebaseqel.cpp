#include "modulebaseqel.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSet>

#include <cmath>

Q_LOGGING_CATEGORY(lcModule, "framework.module")

ModuleBaseQel::ModuleBaseQel(const QString &name, QObject *parent)
    : QObject(parent), moduleName(name)
{
}

ModuleBaseQel::~ModuleBaseQel()
{
    destroyAllComponents();
    qDeleteAll(prototypes);
}

quint32 ModuleBaseQel::clock()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    // Starts at 1 so that a receive time of 0 keeps meaning "never".
    return quint32(timer.elapsed()) + 1;
}

QList<const ComponentBase *> ModuleBaseQel::kinds() const
{
    QList<const ComponentBase *> out;
    QSet<quint32> seen;
    for (quint32 typeId : typeIds) {
        const ComponentBase *proto = prototypes.value(typeId);
        if (proto && !seen.contains(typeId)) {
            seen.insert(typeId);
            out.append(proto);
        }
    }
    return out;
}

quint16 ModuleBaseQel::createComponent(quint32 typeId, const QString &instanceName)
{
    const Factory factory = factories.value(typeId);
    if (!factory) {
        frameworkLog(QStringLiteral("no component kind with type id 0x%1")
                         .arg(typeId, 8, 16, QLatin1Char('0')));
        return 0;
    }
    if (components.size() >= 0xFFFF) {
        frameworkLog(QStringLiteral("no free instance id"));
        return 0;
    }
    while (nextId == 0 || components.contains(nextId))
        ++nextId;
    const quint16 id = nextId++;
    ComponentBase *made = factory(instanceName);
    made->instanceId = id;
    made->module = this;
    components.insert(id, made);
    Q_EMIT componentCreated(id);
    if (components.value(id) == made)
        made->onCreate();
    return id;
}

void ModuleBaseQel::destroyComponent(quint16 id)
{
    ComponentBase *c = components.value(id);
    if (!c)
        return;
    c->onDestroy();
    components.remove(id);
    Q_EMIT componentDestroyed(id);
    c->module = nullptr;
    delete c;
}

void ModuleBaseQel::destroyAllComponents()
{
    const QList<quint16> ids = components.keys();
    for (quint16 id : ids)
        destroyComponent(id);
}

bool ModuleBaseQel::receiveValue(quint16 id, const QString &objectName, const QVariant &value)
{
    ComponentBase *c = components.value(id);
    if (!c) {
        frameworkLog(QStringLiteral("value for unknown instance %1 dropped").arg(id));
        return false;
    }
    ObjectInfo *object = c->object(objectName);
    if (!object) {
        frameworkLog(QStringLiteral("value for unknown object %1 of instance %2 dropped")
                         .arg(objectName)
                         .arg(id));
        return false;
    }
    return writeValue(c, object, value);
}

bool ModuleBaseQel::receiveEncoded(quint16 id, quint8 objectId, quint8 type,
                                   const QByteArray &bytes)
{
    ComponentBase *c = components.value(id);
    ObjectInfo *object = c ? c->objectById(objectId) : nullptr;
    if (!object) {
        frameworkLog(QStringLiteral("value for unknown object %1 of instance %2 dropped")
                         .arg(objectId)
                         .arg(id));
        return false;
    }
    if (!(object->kind & ObjectInfo::KindWritable))
        return writeValue(c, object, QVariant());
    if (type != object->writeType) {
        frameworkLog(QStringLiteral("value of type %1 for %2 (%3) dropped")
                         .arg(qz::typeName(type), object->name, qz::typeName(object->writeType)));
        return false;
    }
    const QVariant v = qz::decodeValue(type, bytes);
    if (!v.isValid()) {
        frameworkLog(QStringLiteral("undecodable value for %1 dropped").arg(object->name));
        return false;
    }
    return writeValue(c, object, v);
}

namespace {

template <typename T> bool store(void *where, const T &v)
{
    T *target = static_cast<T *>(where);
    const bool changed = !(*target == v);
    *target = v;
    return changed;
}

template <typename T> T clampTo(const QelObject<T> *o, T v, bool &clamped)
{
    clamped = false;
    if (o->minimum && v < *o->minimum) {
        v = *o->minimum;
        clamped = true;
    }
    if (o->maximum && v > *o->maximum) {
        v = *o->maximum;
        clamped = true;
    }
    return v;
}

} // namespace

bool ModuleBaseQel::writeValue(ComponentBase *c, ObjectInfo *object, const QVariant &value)
{
    if (!(object->kind & ObjectInfo::KindWritable) || !object->writePointer) {
        frameworkLog(QStringLiteral("value for output %1 dropped").arg(object->name));
        return false;
    }
    const int type = object->writeType;
    if (object->writeSize != qz::valueSize(type) || !qz::isValueType(type)) {
        frameworkLog(QStringLiteral("object %1 has an unknown type").arg(object->name));
        return false;
    }
    bool changed = false;
    bool clamped = false;
    switch (type) {
    case QMetaType::Bool:
        changed = store(object->writePointer, value.toBool());
        break;
    case QMetaType::Int: {
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (!ok || std::isnan(d)) {
            frameworkLog(QStringLiteral("non-numeric value for %1 dropped").arg(object->name));
            return false;
        }
        int v = d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? int(-2147483647 - 1) : int(d);
        v = clampTo(static_cast<QelObject<int> *>(object), v, clamped);
        changed = store(object->writePointer, v);
        break;
    }
    case QMetaType::Float: {
        bool ok = false;
        float v = value.toFloat(&ok);
        if (!ok) {
            frameworkLog(QStringLiteral("non-numeric value for %1 dropped").arg(object->name));
            return false;
        }
        v = clampTo(static_cast<QelObject<float> *>(object), v, clamped);
        changed = store(object->writePointer, v);
        break;
    }
    case QMetaType::QString:
        changed = store(object->writePointer, value.toString());
        break;
    case QMetaType::QByteArray:
        changed = store(object->writePointer, value.toByteArray());
        break;
    default:
        return false;
    }
    if (clamped)
        frameworkLog(QStringLiteral("value for %1 clamped into its range").arg(object->name));
    object->receiveTime = clock();
    const QString name = object->name;
    const quint16 id = c->instanceId;
    c->objectReceiveEvent(name);
    // The hook may have removed the object or the instance.
    if (components.value(id) != c)
        return true;
    if (changed || *c->notifyEveryValue)
        c->objectChangeEvent(name);
    return true;
}

void ModuleBaseQel::outputTouched(ComponentBase *, ObjectInfo *) {}

void ModuleBaseQel::outputSent(ComponentBase *, ObjectInfo *) {}

void ModuleBaseQel::objectInfoChanged(ComponentBase *, ObjectInfo *) {}

void ModuleBaseQel::objectUnbound(ComponentBase *, quint8) {}

void ModuleBaseQel::componentLog(ComponentBase *component, const QString &line)
{
    const QString who =
        component ? moduleName + QLatin1Char('/') + component->instanceName : moduleName;
    qCInfo(lcModule).noquote() << who + QStringLiteral(": ") + line;
}

void ModuleBaseQel::frameworkLog(const QString &line)
{
    componentLog(nullptr, line);
}
