#include "taliomconnectorcomponent.h"

#include "taliomconnector.h"

TaliomConnectorComponent::TaliomConnectorComponent(QObject *parent)
    : ComponentBase(QStringLiteral("TaliomConnector"), 0x77509821, QString(), parent)
{
    auto *stateObject = new QelObject<float>(QStringLiteral("state"), &state, ObjectInfo::Output);
    bindObject(*stateObject);
    stateObject->setOutputBlock(100, true);
    auto *triggeredObject =
        new QelObject<float>(QStringLiteral("stateTriggered"), &stateTriggered, ObjectInfo::Output);
    bindObject(*triggeredObject);
    triggeredObject->setOutputBlock(100, true);
    auto *alphaObject = new QelObject<int>(QStringLiteral("alpha"), &alpha, ObjectInfo::Output);
    bindObject(*alphaObject);
    alphaObject->setOutputBlock(100, true);
    auto *betaObject = new QelObject<int>(QStringLiteral("beta"), &beta, ObjectInfo::Output);
    bindObject(*betaObject);
    betaObject->setOutputBlock(100, true);
    auto *intervalObject =
        new QelObject<int>(QStringLiteral("interval"), &interval, ObjectInfo::Setting);
    bindObject(*intervalObject);
}

void TaliomConnectorComponent::onCreate()
{
    connector = new TaliomConnector(this);
    stateTriggered = 1.0f;
    connections << connect(
        connector, &TaliomConnector::mentalState, connector,
        [this](int v) { state = stateTriggered = float(v); }, Qt::DirectConnection);
    connections << connect(
        connector, &TaliomConnector::newAlphaValue, connector, [this](int v) { alpha = v; },
        Qt::DirectConnection);
    connections << connect(
        connector, &TaliomConnector::newBetaValue, connector, [this](int v) { beta = v; },
        Qt::DirectConnection);
    // The poller's lines reach the module's log, which the platform shows.
    connections << connect(
        connector, &TaliomConnector::logLine, connector, [this](const QString &line) { log(line); },
        Qt::DirectConnection);
}

void TaliomConnectorComponent::onDestroy()
{
    for (const QMetaObject::Connection &connection : qAsConst(connections))
        disconnect(connection);
    connections.clear();
    delete connector;
    connector = nullptr;
}

void TaliomConnectorComponent::objectChangeEvent(QString name)
{
    // Without a poller the value is only kept; initial settings arrive after onCreate anyway.
    if (name == QLatin1String("interval") && connector)
        connector->setRequestIntervalMs(interval);
}
