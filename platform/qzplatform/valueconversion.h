#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

// Conversions between the value types that objects carry (bool, int, float, QString,
// QByteArray), on values in their wire encoding. Pure logic, shared by routing and the flow.
namespace ValueConversion {

// The codes of the framework's value types (qz::valueTypes), for the switches below.
enum TypeCode : int {
    Bool = QMetaType::Bool,
    Int = QMetaType::Int,
    String = QMetaType::QString,
    Bytes = QMetaType::QByteArray,
    Float = QMetaType::Float,
};

// Whether a wire can carry values of `from` to an object of `to`: bool, int and float among
// themselves, string to string and bytes to bytes.
bool convertible(int from, int to);
// Converts one encoded value; false (and `out` untouched) when the types do not convert or
// the bytes are not one value of `from`.
bool convert(int from, const QByteArray &bytes, int to, QByteArray &out);

// Encodes a flow file's JSON value as a value of `type`; on failure `why` says what does not
// fit.
bool fromJson(const QJsonValue &value, int type, QByteArray &out, QString *why = nullptr);
// A file's contents as a value of `type` (bytes as they are, a string as UTF-8).
bool fromFile(const QByteArray &contents, int type, QByteArray &out);

// Whether a JSON value could become a value of `type` (the check fromJson makes).
bool jsonFits(const QJsonValue &value, int type);

} // namespace ValueConversion
