#pragma once

#include "componentbase.h"

// A component kind with an object of every type and every kind, for the targets that need a
// kind to deliver values to or to check a flow against. Object ids 0 to 6 in this order.
class EveryType : public ComponentBase
{
public:
    explicit EveryType(QObject *parent = nullptr) : ComponentBase(parent)
    {
        typeName = QStringLiteral("Every");
        typeId = 1;
        auto *n = new QelObject<int>(QStringLiteral("n"), &number, ObjectInfo::Setting);
        bindObject(*n);
        n->setMinimum(1);
        n->setMaximum(10);
        bindObject(*new QelObject<bool>(QStringLiteral("b"), &flag, ObjectInfo::Input));
        bindObject(*new QelObject<float>(QStringLiteral("f"), &real, ObjectInfo::Input));
        bindObject(*new QelObject<QString>(QStringLiteral("s"), &text, ObjectInfo::Setting));
        bindObject(*new QelObject<QByteArray>(QStringLiteral("y"), &bytes, ObjectInfo::Input));
        bindObject(*new QelObject<float>(QStringLiteral("out"), &out, ObjectInfo::Output));
        bindObject(*new QelObject<QByteArray>(QStringLiteral("blob"), &blob, ObjectInfo::Output));
    }

    int number = 1;
    bool flag = false;
    float real = 0;
    QString text;
    QByteArray bytes;
    float out = 0;
    QByteArray blob;
};
