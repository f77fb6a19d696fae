#include "windowtiling.h"

QVector<QRect> tileGrid(const QRect &available, int count, const QSize &shape)
{
    QVector<QRect> cells;
    if (count <= 0 || available.isEmpty() || shape.isEmpty())
        return cells;
    int bestColumns = 1;
    double bestScale = -1;
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        // A grid with a row or column left empty is never better than the one without it.
        if ((rows - 1) * columns >= count)
            continue;
        const double scale = qMin(double(available.width() / columns) / shape.width(),
                                  double(available.height() / rows) / shape.height());
        if (scale > bestScale) {
            bestScale = scale;
            bestColumns = columns;
        }
    }
    const int rows = (count + bestColumns - 1) / bestColumns;
    const int width = available.width() / bestColumns;
    const int height = available.height() / rows;
    for (int i = 0; i < count; ++i)
        cells.append(QRect(available.x() + i % bestColumns * width,
                           available.y() + i / bestColumns * height, width, height));
    return cells;
}
