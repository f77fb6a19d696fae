// Bodies from the BCI server: the first byte says which request the body answers (even: the
// mental state, odd: the rhythms), the rest is the body as it arrives.
#include "fuzzsupport.h"
#include "taliomconnector.h"

#include <QCoreApplication>
#include <QLoggingCategory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::application();

    if (size == 0)
        return 0;
    const bool rhythm = data[0] & 1;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // The same steps as the poller takes for a finished reply.
    const QString text = taliom::bodyText(body);
    if (rhythm) {
        if (text == QLatin1String(taliom::notInBciRhythmText))
            return 0;
        const QVector<taliom::Rhythm> rhythms = taliom::readRhythms(taliom::bodyObject(text));
        Q_UNUSED(rhythms)
    } else {
        if (text == QLatin1String(taliom::notInBciStateText))
            return 0;
        Q_UNUSED(taliom::readState(taliom::bodyObject(text)))
    }
    return 0;
}
