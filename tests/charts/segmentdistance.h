#pragma once

#include <QPointF>

#include <algorithm>
#include <cmath>

// Distance in pixels from p to the segment a-b.
inline double toSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0;
    t = std::min(1.0, std::max(0.0, t));
    const QPointF d = p - (a + t * ab);
    return std::sqrt(QPointF::dotProduct(d, d));
}
