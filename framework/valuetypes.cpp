#include "valuetypes.h"

namespace qz {

const ValueType *findValueType(int code)
{
    for (const ValueType &t : valueTypes)
        if (t.code == code)
            return &t;
    return nullptr;
}

const ValueType *findValueType(const QString &name)
{
    for (const ValueType &t : valueTypes)
        if (name == QLatin1String(t.name))
            return &t;
    return nullptr;
}

bool isValueType(int type)
{
    return findValueType(type) != nullptr;
}

int valueSize(int type)
{
    return valueTypeSize(type);
}

QString typeName(int type)
{
    const ValueType *t = findValueType(type);
    return t ? QLatin1String(t->name) : QStringLiteral("type %1").arg(type);
}

int typeCode(const QString &name)
{
    const ValueType *t = findValueType(name);
    return t ? t->code : int(QMetaType::UnknownType);
}

} // namespace qz
