#pragma once

#include "platformprotocol.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One error in a flow file: where it is (file, entry such as "wires[2]", field such as
// "to[0]") and what is wrong.
struct FlowError
{
    QString file;
    QString entry;
    QString field;
    QString message;

    QString text() const;
};

// "instance.object"; the object is everything after the first dot.
struct FlowEndpoint
{
    QString instance;
    QString object;

    QString text() const { return instance + QLatin1Char('.') + object; }
    bool operator==(const FlowEndpoint &o) const
    {
        return instance == o.instance && object == o.object;
    }
};

struct FlowInstance
{
    int index = 0; // position in "instances"
    QString name;
    QString module;
    QString type;
    QList<QPair<QString, QJsonValue>> settings; // by object name, in name order
};

struct FlowWire
{
    int index = 0; // position in "wires"
    FlowEndpoint from;
    QList<FlowEndpoint> to;
    bool toList = false; // "to" was written as a list

    // How messages name target k: "to" or "to[k]", as the file writes it.
    QString toField(int k) const
    {
        return toList ? QStringLiteral("to[%1]").arg(k) : QStringLiteral("to");
    }
};

struct FlowInjection
{
    static constexpr int Forever = -1;

    int index = 0; // position in "injections"
    FlowEndpoint to;
    QList<QJsonValue> values; // either these ...
    QList<QByteArray> files;  // ... or the contents of these
    QStringList fileNames;    // as written in the flow
    int everyMs = 100;
    int count = 0; // sends, or Forever
    int delayMs = 0;

    int itemCount() const { return files.isEmpty() ? values.size() : files.size(); }
};

// A loaded flow: what to create, how to wire it, what to inject.
struct Flow
{
    QString fileName;    // as given, for messages
    QStringList plugins; // resolved: paths with a '/' made absolute, bare names kept
    QList<FlowInstance> instances;
    QList<FlowWire> wires;
    QList<FlowInjection> injections;

    const FlowInstance *instance(const QString &name) const;
};

// Reads and checks flow files. Pure logic: nothing here touches a socket.
class FlowLoader
{
public:
    // Parses `json`; `fileName` names the file in messages, `baseDir` resolves relative paths.
    // Returns false with at least one error when the flow is unusable.
    static bool parse(const QByteArray &json, const QString &fileName, const QString &baseDir,
                      Flow &flow, QList<FlowError> &errors);
    static bool load(const QString &path, Flow &flow, QList<FlowError> &errors);

    // What the flow asks of one module, checked against the kinds it declares: unknown types,
    // wires and injections against the direction of declared objects, setting values against
    // their types. Objects that a kind does not declare are not errors here (an instance may
    // add them later). `badInstances` gets the instances that cannot be created.
    static QList<FlowError> checkModule(const Flow &flow, const QString &module,
                                        const QList<PlatformProtocol::KindDesc> &kinds,
                                        QStringList *badInstances = nullptr);

    // The error for a reference to an object that an instance does not have, for each place in
    // the flow that names instance.object with an object not in `objectNames`.
    static QList<FlowError> checkObjects(const Flow &flow, const QString &instance,
                                         const QStringList &objectNames);
};
