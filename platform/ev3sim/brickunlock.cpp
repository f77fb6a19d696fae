#include "brickunlock.h"

namespace BrickUnlock {

bool holdsRequest(const QByteArray &bytes)
{
    return bytes.contains("ET /target?sn=");
}

bool isExactRequest(const QByteArray &request, const QString &serial)
{
    return request == "GET /target?sn=" + serial.toLatin1() + " VMTP1.0\nProtocol: EV3";
}

QByteArray answer(BrickSettings::UnlockMode mode)
{
    switch (mode) {
    case BrickSettings::AcceptUnlock:
        return QByteArrayLiteral("Accept:EV340\r\n\r\n");
    case BrickSettings::RefuseUnlock:
        return QByteArrayLiteral("Denied:EV340\r\n\r\n");
    case BrickSettings::IgnoreUnlock:
        break;
    }
    return QByteArray();
}

QString resultName(BrickSettings::UnlockMode mode)
{
    switch (mode) {
    case BrickSettings::AcceptUnlock:
        return QStringLiteral("accepted");
    case BrickSettings::RefuseUnlock:
        return QStringLiteral("refused");
    case BrickSettings::IgnoreUnlock:
        break;
    }
    return QStringLiteral("ignored");
}

} // namespace BrickUnlock
