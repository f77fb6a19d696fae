#include "componentbase.h"

#include "modulebaseqel.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcComponent, "framework.component")

ComponentBase::ComponentBase(QObject *parent) : QObject(parent), notifyEveryValue(&everyValue) {}

ComponentBase::ComponentBase(const QString &typeName, quint32 typeId, const QString &description,
                             QObject *parent)
    : QObject(parent), typeName(typeName), typeId(typeId), description(description),
      notifyEveryValue(&everyValue)
{
}

ComponentBase::~ComponentBase()
{
    for (ObjectInfo *object : qAsConst(bindingOrder))
        ObjectInfo::destroy(object);
    freeRefused();
}

void ComponentBase::onCreate() {}

void ComponentBase::onDestroy() {}

void ComponentBase::objectRequestEvent(QString) {}

void ComponentBase::objectReceiveEvent(QString) {}

void ComponentBase::objectChangeEvent(QString name)
{
    Q_EMIT objectChanged(name);
}

void ComponentBase::bindObject(ObjectInfo &object)
{
    if (object.name.isEmpty() || objects.contains(object.name)) {
        qCWarning(lcComponent) << "refusing to bind" << object.name << "twice or without a name";
        return refuse(object);
    }
    // Lowest free id, so an input removed and added again keeps its number.
    quint8 id = 0;
    for (;;) {
        bool used = false;
        for (const ObjectInfo *o : qAsConst(bindingOrder))
            used = used || o->objectId == id;
        if (!used)
            break;
        if (id == 255) {
            qCWarning(lcComponent)
                << "refusing to bind" << object.name << "because all 256 object ids are taken";
            return refuse(object);
        }
        ++id;
    }
    object.objectId = id;
    objects.insert(object.name, &object);
    bindingOrder.append(&object);
    if (module)
        module->objectInfoChanged(this, &object);
}

void ComponentBase::refuse(ObjectInfo &object)
{
    // The caller may still set metadata right after the call, so the object lives until the
    // current event-loop pass ends.
    if (refused.isEmpty())
        QMetaObject::invokeMethod(this, &ComponentBase::freeRefused, Qt::QueuedConnection);
    refused.append(&object);
}

void ComponentBase::freeRefused()
{
    for (ObjectInfo *object : qAsConst(refused))
        ObjectInfo::destroy(object);
    refused.clear();
}

void ComponentBase::deleteObject(const QString &name)
{
    ObjectInfo *object = objects.take(name);
    if (!object)
        return;
    bindingOrder.removeOne(object);
    const quint8 id = object->objectId;
    ObjectInfo::destroy(object);
    if (module)
        module->objectUnbound(this, id);
}

ObjectInfo *ComponentBase::objectById(quint8 id) const
{
    for (ObjectInfo *o : bindingOrder)
        if (o->objectId == id)
            return o;
    return nullptr;
}

void ComponentBase::sendObject(const QString &name)
{
    ObjectInfo *object = objects.value(name);
    if (!object)
        return;
    Q_EMIT objectSent(name);
    if (module)
        module->outputSent(this, object);
}

void ComponentBase::touchOutput(const QString &name, bool)
{
    Q_EMIT outputTouched(name);
    ObjectInfo *object = objects.value(name);
    if (object && module)
        module->outputTouched(this, object);
}

void ComponentBase::sendObjectInfo(quint8 objectId)
{
    Q_EMIT objectInfoSent(objectId);
    ObjectInfo *object = objectById(objectId);
    if (object && module)
        module->objectInfoChanged(this, object);
}

quint32 ComponentBase::timestamp() const
{
    return ModuleBaseQel::clock();
}

void ComponentBase::log(const QString &line)
{
    Q_EMIT logWritten(line);
    if (module)
        module->componentLog(this, line);
    else
        qCInfo(lcComponent).noquote() << line;
}
