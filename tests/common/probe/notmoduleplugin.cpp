// Our interface id, but the object that the entry point gives is no module.
#include "pluginentry.h"

class NotAModule : public QObject
{
    Q_OBJECT
};

QZ_EXPORT_MODULE_PLUGIN(NotAModule)

#include "notmoduleplugin.moc"
