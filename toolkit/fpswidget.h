#pragma once

#include "felmarixtoolkit_export.h"

#include <QLabel>

class FrameRateCounter;

// Shows a counter's rate with one decimal and a suffix, e.g. "25.0 Hz".
class FELMARIXTOOLKIT_EXPORT FPSWidget : public QLabel
{
    Q_OBJECT

public:
    explicit FPSWidget(FrameRateCounter *counter, QWidget *parent = nullptr);

    void setSuffix(const QString &text);
    QString suffix() const { return suffixText; }
    static QString format(double rate, const QString &suffix);

private:
    void showRate(double rate);

    QString suffixText;
    double lastRate = 0;
};
