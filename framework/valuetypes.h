#pragma once

#include "brenixtools_export.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

// The value types that objects carry, in one table: each type's code (the Qt meta-type id of
// T, as objects and packets give it), its name and the byte size of T. The names are the ones
// that value conversion, the trace, the module listing, the JSON configuration and the tests
// use; nothing else spells them. Codes and sizes are Qt 5's, what the platform runs: a build on
// Qt 6 (where the ids are the same but a QString or a QByteArray takes 24 bytes) gives the
// platform the same numbers.
namespace qz {

struct ValueType
{
    int code;
    const char *name;
    int size;
};

inline constexpr ValueType valueTypes[] = {
    {QMetaType::Bool, "bool", int(sizeof(bool))},
    {QMetaType::Int, "int", int(sizeof(int))},
    {QMetaType::Float, "float", int(sizeof(float))},
    {QMetaType::QString, "string", 8},
    {QMetaType::QByteArray, "bytes", 8},
};
static_assert(QMetaType::Bool == 1 && QMetaType::Int == 2 && QMetaType::Float == 38 &&
                  QMetaType::QString == 10 && QMetaType::QByteArray == 12,
              "the type codes are Qt 5's meta-type ids");

// The size of a code's row; 0 for a code that is no value type.
constexpr int valueTypeSize(int code)
{
    for (const ValueType &t : valueTypes)
        if (t.code == code)
            return t.size;
    return 0;
}

// The row of a code, or of a name; null when there is none.
BRENIXTOOLS_EXPORT const ValueType *findValueType(int code);
BRENIXTOOLS_EXPORT const ValueType *findValueType(const QString &name);

BRENIXTOOLS_EXPORT bool isValueType(int type);
// The byte size of the type's C++ type; 0 for a code that is no value type.
BRENIXTOOLS_EXPORT int valueSize(int type);
// "bool", "int", "float", "string", "bytes"; "type N" for a code that is no value type.
BRENIXTOOLS_EXPORT QString typeName(int type);
// The code of a name; 0 (QMetaType::UnknownType) for a name that is no value type's.
BRENIXTOOLS_EXPORT int typeCode(const QString &name);

} // namespace qz
