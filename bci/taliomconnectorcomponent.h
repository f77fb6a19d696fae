#pragma once

#include "componentbase.h"

#include <QList>
#include <QMetaObject>

class TaliomConnector;

// Publishes the BCI server's mental state and alpha and beta values as outputs; owns one poller
// from onCreate to onDestroy.
class TaliomConnectorComponent : public ComponentBase
{
    Q_OBJECT

public:
    explicit TaliomConnectorComponent(QObject *parent = nullptr);

    void onCreate() override;
    void onDestroy() override;
    void objectChangeEvent(QString name) override;

    TaliomConnector *poller() const { return connector; }

private:
    TaliomConnector *connector = nullptr; // child of this; made in onCreate, freed in onDestroy
    QList<QMetaObject::Connection> connections;
    float state = 0.0f;
    float stateTriggered = 0.0f;
    int alpha = 0;
    int beta = 0;
    int interval = 500;
};
