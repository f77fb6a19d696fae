// Bytes from the platform server: the stream framing, every message decoder, and values
// delivered into a component's storage.
#include "everytype.h"
#include "fuzzsupport.h"
#include "modulebaseqel.h"
#include "platformprotocol.h"

#include <QCoreApplication>
#include <QLoggingCategory>

using namespace PlatformProtocol;

namespace {

void decodeAll(const QelPacket &p, ModuleBaseQel &module)
{
    Hello h;
    Hello::decode(p, h);
    Welcome w;
    Welcome::decode(p, w);
    KindDesc k;
    KindDesc::decode(p, k);
    DeclareDone d;
    DeclareDone::decode(p, d);
    CreateInstance c;
    if (CreateInstance::decode(p, c))
        module.createComponent(c.typeId, c.name);
    InstanceCreated ic;
    InstanceCreated::decode(p, ic);
    CreateFailed cf;
    CreateFailed::decode(p, cf);
    InstanceRef r;
    if (InstanceRef::decode(p, r) && r.packetType == QelPacket::DestroyInstance)
        module.destroyComponent(r.instanceId);
    ObjectDeclared od;
    ObjectDeclared::decode(p, od);
    ObjectRemoved orm;
    ObjectRemoved::decode(p, orm);
    SetValue sv;
    if (SetValue::decode(p, sv))
        module.receiveEncoded(sv.instanceId, sv.objectId, sv.type, sv.value);
    OutputValue ov;
    OutputValue::decode(p, ov);
    LogLine l;
    LogLine::decode(p, l);
    ErrorText e;
    ErrorText::decode(p, e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::application();
    static ModuleBaseQel *module = [] {
        auto *m = new ModuleBaseQel(QStringLiteral("fuzz"));
        m->declareComponent(new EveryType(nullptr));
        return m;
    }();
    if (module->components.isEmpty())
        module->createComponent(1);
    // The first byte sets the chunk size, so splits of every kind are tried.
    if (size == 0)
        return 0;
    const int chunk = 1 + data[0] % 64;
    QelPacket::Decoder decoder;
    for (size_t pos = 1; pos < size; pos += size_t(chunk)) {
        decoder.feed(QByteArray(reinterpret_cast<const char *>(data + pos),
                                int(qMin(size - pos, size_t(chunk)))));
        while (auto p = decoder.next())
            decodeAll(*p, *module);
        if (decoder.failed())
            break;
    }
    // Keep the instance count bounded across runs.
    if (module->components.size() > 64)
        module->destroyAllComponents();
    return 0;
}
