#pragma once

#include "felmarixtoolkit_export.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>

// Counts frames and reports the rate over the latest ones.
class FELMARIXTOOLKIT_EXPORT FrameRateCounter : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit FrameRateCounter(QObject *parent = nullptr)
        : QObject(parent), createdAt(QDateTime::currentDateTime())
    {
        Q_EMIT frameRateChanged(0.0);
    }

    void countFrame()
    {
        ++frameCount;
        const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
        if (timestamps.size() > maxSamples)
            timestamps.removeFirst();
        timestamps.append(now.toMSecsSinceEpoch());
        qint64 span = timestamps.last() - timestamps.first();
        if (span == 0)
            span = 1;
        rate = double(timestamps.size() - 1) * 1000.0 / double(span);
        Q_EMIT frameRateChanged(rate);
    }

    double rate = 0;
    int frameCount = 0;
    QDateTime createdAt;
    QList<qint64> timestamps;
    int maxSamples = 10;
    // Source of the current time; the wall clock when empty. Tests set their own.
    Clock clock;

Q_SIGNALS:
    void frameRateChanged(double rate);
};
