#pragma once

#include <QRect>
#include <QSize>
#include <QVector>

// Cells for `count` windows on `available` (the screen less its panels), filled row by row
// from the top left: of the grids of columns by rows that hold them all, the one whose cells
// hold the largest window of the shape `shape` (the demo's charts are about twice as wide as
// tall), the fewer columns on a tie. The cells share the area evenly, lie inside it and overlap
// none other; on a display too small for them all the windows are small, not stacked.
QVector<QRect> tileGrid(const QRect &available, int count, const QSize &shape);
