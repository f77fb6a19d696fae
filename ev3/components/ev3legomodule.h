#pragma once

#include "modulebaseappqel.h"

class Ev3;

// The module of the ev3module plug-in: owns the one link to the brick, declares the EV3 kinds,
// hands the link to each new instance and routes reply values by instance id.
class Ev3LegoModule : public ModuleBaseAppQel
{
    Q_OBJECT
    Q_INTERFACES(ModuleBaseAppQel)

public:
    // After a drop of the connection the search starts again this much later.
    static constexpr int RestartDelayMs = 1000;

    Ev3LegoModule();
    ~Ev3LegoModule() override;

    Ev3 *link() const { return ev3; }

private:
    void dispatchReply(unsigned short id, float value);
    void dispatchWholeReply(unsigned short id, quint8 type, const QByteArray &globals);
    void restartAfterDrop();
    void resumeInstances();
    void setUpInstance(unsigned short id);

    Ev3 *ev3; // owned; freed in the destructor after every component and prototype
};
