#include "fpswidget.h"

#include "frameratecounter.h"

FPSWidget::FPSWidget(FrameRateCounter *counter, QWidget *parent) : QLabel(parent)
{
    setText(format(counter ? counter->rate : 0.0, suffixText));
    if (counter)
        connect(counter, &FrameRateCounter::frameRateChanged, this, &FPSWidget::showRate);
}

void FPSWidget::setSuffix(const QString &text)
{
    suffixText = text;
    setText(format(lastRate, suffixText));
}

QString FPSWidget::format(double rate, const QString &suffix)
{
    return QString::number(rate, 'f', 1) + suffix;
}

void FPSWidget::showRate(double rate)
{
    lastRate = rate;
    setText(format(rate, suffixText));
}
