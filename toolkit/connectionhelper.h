#pragma once

#include "felmarixtoolkit_export.h"

#include <QList>
#include <QObject>

// Holds connections and cuts them all when it goes (or on disconnectAll).
class FELMARIXTOOLKIT_EXPORT ConnectionHelper
{
public:
    ConnectionHelper() = default;
    ConnectionHelper(const ConnectionHelper &) = delete;
    ConnectionHelper &operator=(const ConnectionHelper &) = delete;
    ~ConnectionHelper() { disconnectAll(); }

    ConnectionHelper &operator<<(const QMetaObject::Connection &connection)
    {
        connections.append(connection);
        return *this;
    }
    void disconnectAll()
    {
        for (const QMetaObject::Connection &c : qAsConst(connections))
            QObject::disconnect(c);
        connections.clear();
    }
    int size() const { return connections.size(); }

private:
    QList<QMetaObject::Connection> connections;
};
