#pragma once

#include "brenixtools_export.h"
#include "componentbase.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QVariant>

#include <functional>

// A module: the registry of its component kinds and the live instances made from them.
// Owns its prototypes and its instances.
class BRENIXTOOLS_EXPORT ModuleBaseQel : public QObject
{
    Q_OBJECT

public:
    using Factory = std::function<ComponentBase *(QString)>;

    explicit ModuleBaseQel(const QString &name, QObject *parent = nullptr);
    ~ModuleBaseQel() override;

    template <typename T> void declareComponent(T *prototype);

    void setIcon(const QString &path) { moduleIcon = path; }
    QString icon() const { return moduleIcon; }
    QString name() const { return moduleName; }

    // Instances, as the framework drives them. createComponent runs the factory, enters the
    // instance under a fresh id (from 1 upwards), emits componentCreated and calls onCreate;
    // it returns 0 for an unknown type id.
    quint16 createComponent(quint32 typeId, const QString &instanceName = QString());
    void destroyComponent(quint16 id);
    void destroyAllComponents();
    ComponentBase *component(quint16 id) const { return components.value(id); }

    // The declared kinds: one prototype per type id, in the order of its first declaration.
    // A kind declared twice is listed once, with the prototype that replaced the first.
    QList<const ComponentBase *> kinds() const;

    // Delivers a value for an input or a setting: checks type and kind, clamps int and float
    // values into their minimum and maximum, writes the storage, stamps the receive time, and
    // calls objectReceiveEvent and, on a change, objectChangeEvent. Returns false (with a log
    // line) when nothing was written.
    bool receiveValue(quint16 id, const QString &objectName, const QVariant &value);
    bool receiveEncoded(quint16 id, quint8 objectId, quint8 type, const QByteArray &bytes);

    // Framework clock in ms; the time base of receive times.
    static quint32 clock();

    QList<quint32> typeIds;
    QHash<quint32, ComponentBase *> prototypes;
    QHash<quint32, Factory> factories;
    QMap<quint16, ComponentBase *> components;

Q_SIGNALS:
    void componentCreated(unsigned short id);
    void componentDestroyed(unsigned short id);

protected:
    friend class ComponentBase;
    // Hooks for the server connection. The base keeps nothing.
    virtual void outputTouched(ComponentBase *component, ObjectInfo *object);
    virtual void outputSent(ComponentBase *component, ObjectInfo *object);
    virtual void objectInfoChanged(ComponentBase *component, ObjectInfo *object);
    virtual void objectUnbound(ComponentBase *component, quint8 objectId);
    virtual void componentLog(ComponentBase *component, const QString &line);

    void frameworkLog(const QString &line);

private:
    bool writeValue(ComponentBase *component, ObjectInfo *object, const QVariant &value);

    QString moduleName;
    QString moduleIcon;
    quint16 nextId = 1;
};

template <typename T> void ModuleBaseQel::declareComponent(T *prototype)
{
    const quint32 id = prototype->typeId;
    typeIds.append(id);
    delete prototypes.value(id);
    prototypes.insert(id, prototype);
    factories.insert(id, [](QString instance) -> ComponentBase * {
        T *made = new T(nullptr);
        if (!instance.isEmpty())
            made->instanceName = instance;
        return made;
    });
}
