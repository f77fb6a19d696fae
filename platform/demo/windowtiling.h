#pragma once

#include <QPoint>
#include <QSize>
#include <QVector>

// Places windows of the given sizes on a screen without overlap where they fit: shelves from the
// top, the tallest windows first, each shelf filled left to right. Windows that do not fit below
// the last shelf are cascaded from the top left corner, 40 pixels apart, so that each still
// shows its title. Returns one position per size, in the order given.
QVector<QPoint> tileWindows(const QVector<QSize> &sizes, const QSize &screen);
