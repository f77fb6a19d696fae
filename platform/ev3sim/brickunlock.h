#pragma once

#include "bricksettings.h"

#include <QByteArray>

// How the brick unlocks a new connection. Like the firmware it takes bytes that hold
// "ET /target?sn=" anywhere, whatever serial number, line ends or case follow, and says nothing
// to anything else.
namespace BrickUnlock {

// Bytes kept while a connection has not sent the request yet.
constexpr int MaxLockedBytes = 1024;

bool holdsRequest(const QByteArray &bytes);
// Whether the request is exactly the one the link must send for this serial number.
bool isExactRequest(const QByteArray &request, const QString &serial);
// What the brick writes back in this mode; empty when it says nothing.
QByteArray answer(BrickSettings::UnlockMode mode);
// The log's word for what the mode does with a request.
QString resultName(BrickSettings::UnlockMode mode);

} // namespace BrickUnlock
