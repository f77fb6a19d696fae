#include "pluginhost.h"

#include "modulebaseappqel.h"
#include "platformlog.h"
#include "pluginentry.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QSet>
#include <QTimer>

PluginHost::PluginHost(QObject *parent) : QObject(parent) {}

PluginHost::~PluginHost()
{
    unloadAll();
}

QString PluginHost::resolve(const QString &nameOrPath) const
{
    if (nameOrPath.contains(QLatin1Char('/')))
        return QFileInfo(nameOrPath).absoluteFilePath();
    const QStringList candidates{QStringLiteral("lib%1.so").arg(nameOrPath),
                                 QStringLiteral("%1.so").arg(nameOrPath), nameOrPath};
    for (const QString &dir : searchDirs)
        for (const QString &file : candidates) {
            const QFileInfo info(QDir(dir), file);
            if (info.isFile())
                return info.absoluteFilePath();
        }
    return QString();
}

QStringList PluginHost::discover() const
{
    QStringList found;
    QSet<QString> names;
    for (const QString &dir : searchDirs) {
        const QFileInfoList files =
            QDir(dir).entryInfoList({QStringLiteral("*.so")}, QDir::Files, QDir::Name);
        for (const QFileInfo &info : files) {
            if (names.contains(info.fileName()))
                continue;
            const QPluginLoader loader(info.absoluteFilePath());
            if (loader.metaData().value(QLatin1String("IID")).toString() !=
                QLatin1String(QZ_PLUGIN_IID))
                continue;
            names.insert(info.fileName());
            found << info.absoluteFilePath();
        }
    }
    return found;
}

bool PluginHost::load(const QString &nameOrPath, QString *error)
{
    const QString file = resolve(nameOrPath);
    if (file.isEmpty()) {
        *error = QStringLiteral("no plug-in \"%1\" in %2")
                     .arg(nameOrPath, searchDirs.join(QStringLiteral(", ")));
        qCWarning(lcHost).noquote() << *error;
        return false;
    }
    for (const Plugin &p : qAsConst(loaded))
        if (p.file == file)
            return true;
    auto fail = [&](const QString &why) {
        *error = file + QStringLiteral(": ") + why;
        qCWarning(lcHost).noquote() << *error;
        return false;
    };
    if (!QFileInfo(file).isFile())
        return fail(QStringLiteral("no such plug-in file"));
    auto *loader = new QPluginLoader(file, this);
    const QJsonObject meta = loader->metaData();
    if (meta.isEmpty()) {
        const QString why = loader->errorString();
        delete loader;
        return fail(QStringLiteral("not a Qt plug-in (%1)").arg(why));
    }
    const QString iid = meta.value(QLatin1String("IID")).toString();
    if (iid != QLatin1String(QZ_PLUGIN_IID)) {
        delete loader;
        return fail(QStringLiteral("interface id \"%1\" is not \"%2\"; refused")
                        .arg(iid, QLatin1String(QZ_PLUGIN_IID)));
    }
    QObject *root = loader->instance();
    if (!root) {
        const QString why = loader->errorString();
        delete loader;
        return fail(QStringLiteral("cannot load: %1").arg(why));
    }
    auto *module = qobject_cast<ModuleBaseAppQel *>(root);
    if (!module) {
        const QString className = QLatin1String(root->metaObject()->className());
        loader->unload();
        delete loader;
        return fail(
            QStringLiteral("its object (%1) does not answer the interface \"%2\"")
                .arg(className, QLatin1String(qobject_interface_iid<ModuleBaseAppQel *>())));
    }
    Plugin p;
    p.file = file;
    p.className = meta.value(QLatin1String("className")).toString();
    p.loader = loader;
    p.module = module;
    loaded.append(p);
    qCInfo(lcHost).noquote() << QStringLiteral("loaded %1: module %2").arg(file, module->name());
    return true;
}

void PluginHost::connectAll(const QString &host, quint16 port)
{
    for (int i = 0; i < loaded.size(); ++i) {
        ModuleBaseAppQel *module = loaded[i].module;
        if (!module)
            continue;
        module->setServerAddress(host, QString::number(port));
        // The module's own context: once it is unloaded no retry is left pending.
        connect(module, &ModuleBaseAppQel::disconnectedFromServer, module, [this, i, module] {
            Plugin &p = loaded[i];
            if (p.reconnects >= MaxReconnects) {
                qCWarning(lcHost).noquote()
                    << QStringLiteral("%1: connection lost %2 times; not connecting again")
                           .arg(module->name())
                           .arg(MaxReconnects + 1);
                return;
            }
            ++p.reconnects;
            qCInfo(lcHost).noquote() << QStringLiteral("%1: connection lost; connecting again in "
                                                       "%2 ms")
                                            .arg(module->name())
                                            .arg(reconnectDelayMs);
            QTimer::singleShot(reconnectDelayMs, module, [module] { module->tryConnect(); });
        });
        module->tryConnect();
    }
}

void PluginHost::unloadAll()
{
    for (const Plugin &p : qAsConst(loaded)) {
        // Unloading deletes the module, which takes its instances and socket with it.
        if (!p.loader->unload())
            qCWarning(lcHost).noquote()
                << p.file + QStringLiteral(": cannot unload: ") + p.loader->errorString();
        delete p.loader;
    }
    loaded.clear();
}
