#include "chartaxis.h"

#include <QPointF>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace chart {

double tickStepX(double range)
{
    const double raw = range / 20;
    if (!(raw > 0))
        return 2;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / p;
    return r <= 2 ? 2 * p : r <= 5 ? 5 * p : 10 * p;
}

float tickStepY(float range)
{
    const float raw = range / 20;
    if (!(raw > 0))
        return 2;
    const float p = float(std::pow(10.0, std::floor(std::log10(double(raw)))));
    const float r = raw / p;
    return r <= 2 ? 2 * p : r <= 5 ? 5 * p : 10 * p;
}

double firstTick(double min, double step)
{
    return std::ceil(min / step) * step;
}

QVector<double> tickValues(double first, double step, double max, int maxCount)
{
    QVector<double> ticks;
    const double last = max + TickTolerance;
    for (int k = 0; k < maxCount; ++k) {
        const double v = first + k * step;
        if (!(v <= last))
            break;
        // The grid is drawn in float: a tick that lands on the previous one's float is no line.
        if (k > 0 && !(float(v) > float(ticks.last())))
            break;
        ticks.append(v);
    }
    return ticks;
}

QVector<float> gridVertices(const QVector<double> &xTicks, const QVector<double> &yTicks,
                            float minX, float maxX, float minY, float maxY)
{
    QVector<float> out;
    out.reserve(4 * (xTicks.size() + yTicks.size()));
    for (double y : yTicks)
        out << minX << float(y) << maxX << float(y);
    for (double x : xTicks)
        out << float(x) << minY << float(x) << maxY;
    return out;
}

QVector<float> initialGridVertices()
{
    QVector<float> out;
    for (int i = 0; i <= 40; i += 2) {
        const float v = i / 20.0f - 1;
        out << v << -1.0f << v << 1.0f;
    }
    for (int i = 0; i <= 40; i += 2) {
        const float v = i / 20.0f - 1;
        out << -1.0f << v << 1.0f << v;
    }
    return out;
}

int stepDecimals(double step)
{
    step = std::abs(step);
    if (!(step > 0) || !std::isfinite(step))
        return 0;
    // The bias keeps 0.1, or the float 0.01f just below 0.01, whose logarithms come out a hair
    // below -1 and -2, at one and two places.
    return qBound(0, -int(std::floor(std::log10(step) + 1e-6)), 15);
}

QString tickLabel(double value, double step)
{
    double v = std::abs(value) < std::abs(step) * 1e-3 ? 0.0 : value;
    if (v == 0)
        v = 0; // no "-0"
    const int decimals = stepDecimals(step);
    const double a = std::abs(v);
    QString text = QString::number(v, 'g', 3);
    const bool exponent = text.contains(QLatin1Char('e'));
    const bool exact = std::abs(text.toDouble() - v) < 0.5 * std::pow(10.0, -decimals);
    if (!exact || (exponent && a >= 1 && a < 1e7)) {
        if (a < 1e7) {
            text = QString::number(v, 'f', decimals);
            if (decimals > 0) {
                // As 'g' does: "3600" rather than "3600,0", "0,5" rather than "0,50".
                int end = text.size();
                while (text.at(end - 1) == QLatin1Char('0'))
                    --end;
                if (text.at(end - 1) == QLatin1Char('.'))
                    --end;
                text.truncate(end);
            }
        } else {
            // Every digit before the decimal comma and the step's after it.
            const int digits = int(std::floor(std::log10(a))) + 1 + decimals;
            text = QString::number(v, 'g', qBound(3, digits, 17));
        }
    }
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

PlotFrame plotFrame(float minX, float maxX, float minY, float maxY, int width, int height, int left,
                    int right, int textHeight)
{
    const float perPixel = (maxX - minX) / float(std::max(1, width - left - right));
    const float my = (textHeight + 2) * (maxY - minY) / height;
    PlotFrame f;
    f.left = minX - left * perPixel;
    f.right = maxX + right * perPixel;
    f.bottom = minY - my;
    f.top = maxY + my;
    // QMatrix4x4::ortho leaves the matrix alone for an empty rectangle; the data is then
    // drawn in normalised device coordinates and the text has to follow.
    f.identity = f.left == f.right || f.bottom == f.top;
    if (f.identity) {
        f.left = f.bottom = -1;
        f.right = f.top = 1;
    }
    return f;
}

QMatrix4x4 projectionMatrix(const PlotFrame &frame)
{
    QMatrix4x4 m;
    if (!frame.identity)
        m.ortho(frame.left, frame.right, frame.bottom, frame.top, 0, 1);
    return m;
}

QPointF toPixel(const PlotFrame &frame, double x, double y, int width, int height)
{
    return QPointF(width * (x - frame.left) / (double(frame.right) - frame.left),
                   height * (double(frame.top) - y) / (double(frame.top) - frame.bottom));
}

namespace {

bool apart(const QRectF &a, const QRectF &b)
{
    return b.left() - a.right() >= LabelGap || a.left() - b.right() >= LabelGap ||
           b.top() - a.bottom() >= LabelGap || a.top() - b.bottom() >= LabelGap;
}

TickLabel placed(double value, const QString &text, const QPointF &origin,
                 const QFontMetrics &metrics)
{
    return {value, text, origin,
            QRectF(origin.x(), origin.y() - metrics.ascent(), metrics.horizontalAdvance(text),
                   metrics.height())};
}

// The labels of every stride-th tick, counted from zero, for the smallest stride of 1, 2, 5,
// 10, 20, 50, ... whose neighbouring labels stay apart.
template <typename Place>
QVector<TickLabel> thinned(const QVector<double> &ticks, double step, Place place)
{
    QVector<TickLabel> all;
    all.reserve(ticks.size());
    for (double t : ticks)
        all.append(place(t));
    for (qint64 stride = 1;; stride *= 10) {
        for (qint64 s : {stride, 2 * stride, 5 * stride}) {
            QVector<TickLabel> out;
            for (const TickLabel &l : qAsConst(all))
                if (std::llround(l.value / step) % s == 0)
                    out.append(l);
            bool ok = true;
            for (int i = 1; i < out.size() && ok; ++i)
                ok = apart(out.at(i - 1).rect, out.at(i).rect);
            if (ok)
                return out;
        }
    }
}

} // namespace

QVector<TickLabel> valueLabels(const QVector<double> &yTicks, double stepY, float minX,
                               const PlotFrame &frame, int width, int height,
                               const QFontMetrics &metrics)
{
    const int fh = metrics.height();
    return thinned(yTicks, stepY, [&](double y) {
        const QString text = tickLabel(y, stepY);
        const QPointF p = toPixel(frame, minX, y, width, height);
        return placed(y, text,
                      QPointF(p.x() - metrics.horizontalAdvance(text) - 4, p.y() + fh / 2 - 2),
                      metrics);
    });
}

LabelLayout layoutLabels(const QVector<double> &xTicks, double stepX, const QVector<double> &yTicks,
                         double stepY, const QString &xLabel, float minX, float maxX, float minY,
                         const PlotFrame &frame, int width, int height, const QFontMetrics &metrics)
{
    return layoutLabels(xTicks, stepX,
                        valueLabels(yTicks, stepY, minX, frame, width, height, metrics), xLabel,
                        maxX, minY, frame, width, height, metrics);
}

LabelLayout layoutLabels(const QVector<double> &xTicks, double stepX, QVector<TickLabel> yLabels,
                         const QString &xLabel, float maxX, float minY, const PlotFrame &frame,
                         int width, int height, const QFontMetrics &metrics)
{
    const int fh = metrics.height();
    LabelLayout out;
    out.y = std::move(yLabels);
    out.axis =
        placed(0, xLabel, toPixel(frame, maxX, minY, width, height) + QPointF(2, 0), metrics);
    out.x = thinned(xTicks, stepX, [&](double x) {
        const QString text = tickLabel(x, stepX);
        const QPointF p = toPixel(frame, x, minY, width, height);
        return placed(x, text, QPointF(p.x() - metrics.horizontalAdvance(text) / 2, p.y() + fh - 3),
                      metrics);
    });
    // In the lower left corner the first x label can meet the lowest y label, in the lower
    // right the last one the axis label.
    auto touches = [&](const TickLabel &l) {
        if (!xLabel.isEmpty() && !apart(l.rect, out.axis.rect))
            return true;
        for (const TickLabel &y : qAsConst(out.y))
            if (!apart(l.rect, y.rect))
                return true;
        return false;
    };
    out.x.erase(std::remove_if(out.x.begin(), out.x.end(), touches), out.x.end());
    return out;
}

QString shortestFloat(float value)
{
    for (int digits = 6; digits < 9; ++digits) {
        const QString text = QString::number(double(value), 'g', digits);
        if (text.toFloat() == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

QString readoutText(const QString &name, double x, float y, const QString &unit)
{
    return name + QLatin1Char('\n') + timeText(x, unit) + QStringLiteral("\ny = ") +
           shortestFloat(y).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString timeText(double t, const QString &unit, int decimals)
{
    QString text = QStringLiteral("t = ") +
                   QString::number(t, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text;
}

int timeDecimals(double span)
{
    if (!(span > 0) || !std::isfinite(span))
        return 3;
    return std::clamp(int(std::ceil(-std::log10(span / 1000) - 1e-6)), 3, 9);
}

QString valueText(const QString &name, bool found, float y)
{
    return name + QStringLiteral(": ") +
           (found ? shortestFloat(y).replace(QLatin1Char('.'), QLatin1Char(','))
                  : QStringLiteral("—"));
}

} // namespace chart
