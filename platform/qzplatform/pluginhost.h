#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class ModuleBaseAppQel;
class QPluginLoader;

// Loads module plug-ins the way the platform's host does: metadata first (interface id
// "kemro.Qt.qzPlugin"), then the entry point, then the cast to the module interface
// "qz.ModuleBaseLibQel/1.0"; it then points each module at this program's server.
class PluginHost : public QObject
{
    Q_OBJECT

public:
    struct Plugin
    {
        QString file;
        QString className;
        QPluginLoader *loader = nullptr;   // child of the host
        QPointer<ModuleBaseAppQel> module; // owned by the plug-in; freed by unloading it
        int reconnects = 0;
    };

    explicit PluginHost(QObject *parent = nullptr);
    ~PluginHost() override;

    // Where bare names ("bcimodule") are looked up, in order.
    void setSearchDirs(const QStringList &dirs) { searchDirs = dirs; }
    // A path as it is (made absolute); a bare name as lib<name>.so, <name>.so or <name> in the
    // search dirs, or empty when none is there.
    QString resolve(const QString &nameOrPath) const;

    // Every platform plug-in (a Qt plug-in with the platform's interface id) in the search
    // dirs, in their order, as absolute paths; a file name found in an earlier dir hides the
    // same name in the later ones. Only the files' metadata are read.
    QStringList discover() const;
    const QStringList &searchDirList() const { return searchDirs; }

    // Loads one plug-in; false with `error` set when it is refused. Loading a file twice is a
    // no-op.
    bool load(const QString &nameOrPath, QString *error);
    // Points every module at host:port and connects it. A module whose connection is lost is
    // connected again after the reconnect delay, at most MaxReconnects times in a run.
    void connectAll(const QString &host, quint16 port);
    void setReconnectDelayMs(int ms) { reconnectDelayMs = ms; }

    static constexpr int MaxReconnects = 10;
    void unloadAll();

    const QList<Plugin> &plugins() const { return loaded; }

private:
    QStringList searchDirs;
    QList<Plugin> loaded;
    int reconnectDelayMs = 1000;
};
