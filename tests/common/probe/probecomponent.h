#pragma once

#include "componentbase.h"

// A component kind for the platform's tests: every input it receives shows as a log line, and
// most come back out on an output, so that a trace proves the round trip.
class ProbeComponent : public ComponentBase
{
    Q_OBJECT

public:
    static constexpr quint32 TypeId = 0x7E570001;
    static constexpr int MaxExtras = 4;

    explicit ProbeComponent(QObject *parent = nullptr);

    void objectReceiveEvent(QString name) override;
    void objectChangeEvent(QString name) override;

    float gain = 1.0f;
    float in = 0.0f;
    float out = 0.0f;
    QString text;
    QString echo;
    QByteArray blob;
    QByteArray blobEcho;
    bool flag = false;
    int count = 0;
    int extra = 0;
    QString label;
    int extras[MaxExtras] = {};
    QString extraLabels[MaxExtras];

private:
    void updateExtras();
    int boundExtras = 0;
};
