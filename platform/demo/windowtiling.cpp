#include "windowtiling.h"

#include <algorithm>
#include <numeric>

namespace {
constexpr int CascadeStep = 40;
}

QVector<QPoint> tileWindows(const QVector<QSize> &sizes, const QSize &screen)
{
    QVector<int> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so that windows of one height keep the order they were given in.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sizes.at(a).height() > sizes.at(b).height(); });

    QVector<QPoint> positions(sizes.size());
    int shelfTop = 0;
    int shelfHeight = 0;
    int x = 0;
    int cascaded = 0;
    for (int i : order) {
        const QSize size = sizes.at(i);
        if (x > 0 && x + size.width() > screen.width()) {
            shelfTop += shelfHeight;
            shelfHeight = 0;
            x = 0;
        }
        if (shelfTop + size.height() > screen.height()) {
            ++cascaded;
            positions[i] = QPoint(CascadeStep * cascaded, CascadeStep * cascaded);
            continue;
        }
        positions[i] = QPoint(x, shelfTop);
        x += size.width();
        shelfHeight = std::max(shelfHeight, size.height());
    }
    return positions;
}
