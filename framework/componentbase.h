#pragma once

#include "brenixtools_export.h"
#include "qelobject.h"

#include <QList>
#include <QMap>
#include <QObject>

class ModuleBaseQel;

// A component: its identity, its table of bound objects, the hooks the framework calls and the
// calls it makes back (send, mark, log). Works without a module, for prototypes and tests.
class BRENIXTOOLS_EXPORT ComponentBase : public QObject
{
    Q_OBJECT

public:
    explicit ComponentBase(QObject *parent = nullptr);
    ComponentBase(const QString &typeName, quint32 typeId, const QString &description,
                  QObject *parent = nullptr);
    ~ComponentBase() override;

    virtual void onCreate();
    virtual void onDestroy();
    virtual void objectRequestEvent(QString name);
    virtual void objectReceiveEvent(QString name);
    virtual void objectChangeEvent(QString name);

    void setIcon(const QString &path) { icon = path; }

    // Enters the object under its name and gives it the lowest free object id. The framework
    // owns the object from now on: an object without a name, with a name already bound, or
    // beyond the 256 object ids is refused with a log line and freed once the current
    // event-loop pass ends.
    void bindObject(ObjectInfo &object);
    // Unbinds and frees the object of that name; nothing touches its storage afterwards.
    void deleteObject(const QString &name);
    ObjectInfo *object(const QString &name) const { return objects.value(name); }
    // Bound objects in binding order.
    const QList<ObjectInfo *> &boundObjects() const { return bindingOrder; }
    ObjectInfo *objectById(quint8 id) const;

    void sendObject(const QString &name);
    void touchOutput(const QString &name, bool immediately);
    void sendObjectInfo(quint8 objectId);
    quint32 timestamp() const;
    void log(const QString &line);

    template <typename T> void rebindObject(const QString &name, T *storage);

    QString typeName;
    quint32 typeId = 0;
    QString description;
    QString icon;
    quint16 instanceId = 0;
    QString instanceName;
    // Framework flag: when set, objectChangeEvent follows every value received for an input or
    // setting, not only one that differs from the stored value.
    bool *notifyEveryValue;
    QMap<QString, ObjectInfo *> objects;
    ModuleBaseQel *module = nullptr; // not owned; set when the framework makes an instance

Q_SIGNALS:
    void objectChanged(QString name);
    // Framework traffic, for whoever watches a component without a server.
    void outputTouched(QString name);
    void objectSent(QString name);
    void objectInfoSent(quint8 objectId);
    void logWritten(QString line);

private:
    void refuse(ObjectInfo &object);
    void freeRefused();

    bool everyValue = false;
    QList<ObjectInfo *> bindingOrder;
    QList<ObjectInfo *> refused; // owned; freed by freeRefused
};

template <typename T> void ComponentBase::rebindObject(const QString &name, T *storage)
{
    ObjectInfo *info = objects.value(name);
    if (!info)
        return;
    const quint8 code = quint8(QelObject<T>::typeCode());
    const quint16 size = quint16(QelObject<T>::typeSize());
    bool changed = false;
    if (info->kind & ObjectInfo::KindReadable) {
        if (info->readType != code || info->readSize != size) {
            info->readType = code;
            info->readSize = size;
            changed = true;
        }
        info->readPointer = storage;
    }
    if (info->kind & ObjectInfo::KindWritable) {
        if (info->writeType != code || info->writeSize != size) {
            info->writeType = code;
            info->writeSize = size;
            changed = true;
        }
        info->writePointer = storage;
    }
    if (changed)
        sendObjectInfo(info->objectId);
}
