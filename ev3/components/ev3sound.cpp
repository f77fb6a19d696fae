#include "ev3sound.h"

#include "ev3.h"
#include "ev3frames.h"

Ev3Sound::Ev3Sound(QObject *parent) : Ev3LegoComponent(parent), toneFrame(Ev3Frames::toneTemplate())
{
    typeName = QStringLiteral("Ev3Sound");
    typeId = TypeId;
    // The same frequency twice plays two tones.
    *notifyEveryValue = true;

    bindObject(*new QelObject<float>(QStringLiteral("frequency"), &frequency, ObjectInfo::Input));
    auto *volumeObject =
        new QelObject<float>(QStringLiteral("volume"), &volume, ObjectInfo::Setting);
    bindObject(*volumeObject);
    volumeObject->setMinimum(0.0f);
    volumeObject->setMaximum(100.0f);
    volumeObject->setDefault(50.0f);
    bindObject(*new QelObject<float>(QStringLiteral("duration"), &duration, ObjectInfo::Setting));
}

void Ev3Sound::onCreate()
{
    connect(this, &ComponentBase::objectChanged, this, &Ev3Sound::handleChange);
}

void Ev3Sound::handleChange(const QString &name)
{
    if (name == QLatin1String("frequency")) {
        if (!ev3)
            return;
        // The link drops the frame unless it is connected; the tone is not sent again later.
        Ev3Frames::setToneFrequency(toneFrame, counter, Ev3Frames::truncated(frequency));
        ev3->sendDirectCommand(toneFrame);
    } else if (name == QLatin1String("volume")) {
        Ev3Frames::setToneVolume(toneFrame, Ev3Frames::truncated(volume));
    } else if (name == QLatin1String("duration")) {
        Ev3Frames::setToneDuration(toneFrame, Ev3Frames::truncated(duration));
    }
}
