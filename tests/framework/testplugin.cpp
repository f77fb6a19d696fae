#include "componentbase.h"
#include "modulebaseappqel.h"
#include "pluginentry.h"

// The smallest module a host can load: one kind with one input and one output.
class EchoComponent : public ComponentBase
{
    Q_OBJECT

public:
    explicit EchoComponent(QObject *parent = nullptr)
        : ComponentBase(QStringLiteral("Echo"), 0x0EC40001, QStringLiteral("Echoes"), parent)
    {
        bindObject(*new QelObject<float>(QStringLiteral("in"), &in, ObjectInfo::Input));
        bindObject(*new QelObject<float>(QStringLiteral("out"), &out, ObjectInfo::Output));
    }
    void objectReceiveEvent(QString) override
    {
        out = in;
        touchOutput(QStringLiteral("out"), false);
    }

private:
    float in = 0;
    float out = 0;
};

class qzTestModule : public ModuleBaseAppQel
{
    Q_OBJECT
    Q_INTERFACES(ModuleBaseAppQel)

public:
    qzTestModule()
        : ModuleBaseAppQel(QStringLiteral("qzTestModule"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("8080"))
    {
        declareComponent(new EchoComponent(nullptr));
    }
};

QZ_EXPORT_MODULE_PLUGIN(qzTestModule)

#include "testplugin.moc"
