#include "modulelisting.h"

#include "objectinfo.h"
#include "valueconversion.h"

#include <QStringList>
#include <QtEndian>

namespace ModuleListing {

namespace {

QString quotedText(const QByteArray &utf8)
{
    QString text = QString::fromUtf8(utf8);
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString valueText(int type, const QByteArray &bytes)
{
    const QVariant v = qz::decodeValue(type, bytes);
    if (!v.isValid())
        return QStringLiteral("<%1 bytes: %2>")
            .arg(bytes.size())
            .arg(QString::fromLatin1(bytes.toHex(' ')));
    switch (type) {
    case ValueConversion::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case ValueConversion::Float:
        return QString::number(double(v.toFloat()), 'g', 7);
    case ValueConversion::String:
        return quotedText(v.toString().toUtf8());
    case ValueConversion::Bytes:
        return QStringLiteral("<%1 bytes>").arg(v.toByteArray().size());
    default:
        return v.toString();
    }
}

QString padded(const QString &s, int width)
{
    return s.leftJustified(width);
}

} // namespace

QString kindName(quint8 kind)
{
    switch (kind) {
    case ObjectInfo::Output:
        return QStringLiteral("output");
    case ObjectInfo::Input:
        return QStringLiteral("input");
    case ObjectInfo::Setting:
        return QStringLiteral("setting");
    default:
        return QStringLiteral("0x%1").arg(kind, 2, 16, QLatin1Char('0'));
    }
}

QString metadataText(const PlatformProtocol::ObjectDesc &object)
{
    QStringList parts;
    for (const auto &entry : object.meta) {
        const QByteArray &bytes = entry.second;
        switch (entry.first) {
        case ObjectInfo::MetaMinimum:
            parts << QStringLiteral("min=") + valueText(object.valueType(), bytes);
            break;
        case ObjectInfo::MetaMaximum:
            parts << QStringLiteral("max=") + valueText(object.valueType(), bytes);
            break;
        case ObjectInfo::MetaDefault:
            parts << QStringLiteral("default=") + valueText(object.valueType(), bytes);
            break;
        case ObjectInfo::MetaValue4:
            parts << QStringLiteral("value4=") + valueText(object.valueType(), bytes);
            break;
        case ObjectInfo::MetaText5:
            parts << QStringLiteral("text5=") + quotedText(bytes);
            break;
        case ObjectInfo::MetaDescription:
            parts << QStringLiteral("description=") + quotedText(bytes);
            break;
        case ObjectInfo::MetaUnit:
            parts << QStringLiteral("unit=") + quotedText(bytes);
            break;
        case ObjectInfo::MetaText8:
            parts << QStringLiteral("text8=") + quotedText(bytes);
            break;
        case ObjectInfo::MetaOutputBlock:
            if (bytes.size() == 12)
                parts << QStringLiteral("outputBlock=%1ms,%2")
                             .arg(qFromLittleEndian<qint32>(bytes.constData()))
                             .arg(bytes.at(8) ? QStringLiteral("cyclic") : QStringLiteral("once"));
            else
                parts << QStringLiteral("outputBlock=<%1>").arg(QString::fromLatin1(bytes.toHex()));
            break;
        case ObjectInfo::MetaStringList:
            parts << QStringLiteral("stringList=") + quotedText(bytes);
            break;
        default:
            parts << QStringLiteral("meta%1=<%2>")
                         .arg(entry.first)
                         .arg(QString::fromLatin1(bytes.toHex()));
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

QString format(const QString &module, const QString &origin,
               const QList<PlatformProtocol::KindDesc> &kinds)
{
    QString out = QStringLiteral("module %1 (%2)\n").arg(module, origin);
    for (const PlatformProtocol::KindDesc &k : kinds) {
        out += QStringLiteral("  kind %1  id 0x%2")
                   .arg(k.typeName)
                   .arg(k.typeId, 8, 16, QLatin1Char('0'));
        if (!k.description.isEmpty())
            out += QStringLiteral("  \"%1\"").arg(k.description);
        out += QLatin1Char('\n');
        int nameWidth = 6;
        for (const PlatformProtocol::ObjectDesc &o : k.objects)
            nameWidth = qMax(nameWidth, o.name.size());
        out += QStringLiteral("    ") + padded(QStringLiteral("id"), 4) +
               padded(QStringLiteral("object"), nameWidth + 2) + padded(QStringLiteral("kind"), 9) +
               padded(QStringLiteral("type"), 7) + QStringLiteral("metadata\n");
        for (const PlatformProtocol::ObjectDesc &o : k.objects) {
            QString line = QStringLiteral("    ") + padded(QString::number(o.objectId), 4) +
                           padded(o.name, nameWidth + 2) + padded(kindName(o.kind), 9) +
                           padded(qz::typeName(o.valueType()), 7) + metadataText(o);
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            out += line + QLatin1Char('\n');
        }
    }
    return out;
}

} // namespace ModuleListing
