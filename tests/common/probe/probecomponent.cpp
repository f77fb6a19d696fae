#include "probecomponent.h"

ProbeComponent::ProbeComponent(QObject *parent) : ComponentBase(parent)
{
    typeName = QStringLiteral("Probe");
    typeId = TypeId;

    auto *g = new QelObject<float>(QStringLiteral("gain"), &gain, ObjectInfo::Setting);
    bindObject(*g);
    g->setMinimum(0.0f);
    g->setMaximum(10.0f);
    g->setDefault(1.0f);
    g->setDescription(QStringLiteral("Factor for out"));
    bindObject(*new QelObject<float>(QStringLiteral("in"), &in, ObjectInfo::Input));
    auto *o = new QelObject<float>(QStringLiteral("out"), &out, ObjectInfo::Output);
    bindObject(*o);
    o->setUnit(QStringLiteral("V"));
    bindObject(*new QelObject<QString>(QStringLiteral("text"), &text, ObjectInfo::Input));
    bindObject(*new QelObject<QString>(QStringLiteral("echo"), &echo, ObjectInfo::Output));
    bindObject(*new QelObject<QByteArray>(QStringLiteral("blob"), &blob, ObjectInfo::Input));
    bindObject(
        *new QelObject<QByteArray>(QStringLiteral("blobEcho"), &blobEcho, ObjectInfo::Output));
    bindObject(*new QelObject<bool>(QStringLiteral("flag"), &flag, ObjectInfo::Input));
    bindObject(*new QelObject<int>(QStringLiteral("count"), &count, ObjectInfo::Input));
    auto *e = new QelObject<int>(QStringLiteral("extra"), &extra, ObjectInfo::Setting);
    bindObject(*e);
    e->setMinimum(0);
    e->setMaximum(MaxExtras);
    bindObject(*new QelObject<QString>(QStringLiteral("label"), &label, ObjectInfo::Setting));
}

void ProbeComponent::objectReceiveEvent(QString name)
{
    if (name == QLatin1String("in")) {
        log(QStringLiteral("in = %1").arg(double(in)));
        out = in * gain;
        touchOutput(QStringLiteral("out"), false);
    } else if (name == QLatin1String("text")) {
        log(QStringLiteral("text = %1").arg(text));
        echo = text;
        sendObject(QStringLiteral("echo"));
    } else if (name == QLatin1String("blob")) {
        log(QStringLiteral("blob = %1 bytes").arg(blob.size()));
        blobEcho = blob;
        sendObject(QStringLiteral("blobEcho"));
    } else if (name == QLatin1String("flag")) {
        log(QStringLiteral("flag = %1")
                .arg(flag ? QStringLiteral("true") : QStringLiteral("false")));
    } else if (name == QLatin1String("count")) {
        log(QStringLiteral("count = %1").arg(count));
    } else {
        log(name + QStringLiteral(" set"));
    }
}

void ProbeComponent::objectChangeEvent(QString name)
{
    if (name == QLatin1String("extra"))
        updateExtras();
    ComponentBase::objectChangeEvent(name);
}

// Binds or deletes the output "extra<k>" and the setting "extraLabel<k>" after the instance
// exists, as a chart adds and removes inputs.
void ProbeComponent::updateExtras()
{
    while (boundExtras < extra) {
        bindObject(*new QelObject<int>(QStringLiteral("extra%1").arg(boundExtras),
                                       &extras[boundExtras], ObjectInfo::Output));
        bindObject(*new QelObject<QString>(QStringLiteral("extraLabel%1").arg(boundExtras),
                                           &extraLabels[boundExtras], ObjectInfo::Setting));
        ++boundExtras;
    }
    while (boundExtras > extra) {
        --boundExtras;
        deleteObject(QStringLiteral("extra%1").arg(boundExtras));
        deleteObject(QStringLiteral("extraLabel%1").arg(boundExtras));
    }
}
