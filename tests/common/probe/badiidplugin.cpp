// A well-formed Qt plug-in for some other host: the platform must refuse its interface id.
#include <QObject>
#include <QtPlugin>

class OtherPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.OtherPlugin")
};

#include "badiidplugin.moc"
