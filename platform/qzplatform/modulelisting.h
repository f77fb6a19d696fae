#pragma once

#include "platformprotocol.h"

#include <QList>
#include <QString>

// The readable table that --list prints: a module's kinds and every object with its kind, type
// and metadata as readMeta gives them. Pure formatting.
namespace ModuleListing {

// "output", "input", "setting", or the bits in hex for anything else.
QString kindName(quint8 kind);
// "min=0 max=10 description=\"...\" outputBlock=100ms,cyclic": each metadata entry decoded by
// the object's type.
QString metadataText(const PlatformProtocol::ObjectDesc &object);
// One module's block; `origin` says where it came from ("plug-in /path", "connected").
QString format(const QString &module, const QString &origin,
               const QList<PlatformProtocol::KindDesc> &kinds);

} // namespace ModuleListing
