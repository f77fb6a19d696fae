#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <QtPlugin>

#include <array>
#include <cstddef>

// The plug-in entry of a module: Qt's plug-in metadata ("QTMETADATA !", the metadata version,
// the Qt version the plug-in is built with, the requirements byte, then an indefinite-length
// CBOR map of the interface id (key 2) and the class name (key 3)), and qt_plugin_instance,
// which hands out one shared module object and makes a new one once that is deleted.
namespace qzplugin {

constexpr std::size_t textHeader(std::size_t n)
{
    return n < 24 ? 1 : 2;
}

template <std::size_t IidN, std::size_t ClassN>
constexpr auto metaData(const char (&iid)[IidN], const char (&className)[ClassN])
{
    constexpr std::size_t iidLen = IidN - 1;
    constexpr std::size_t classLen = ClassN - 1;
    static_assert(iidLen < 256 && classLen < 256, "names longer than 255 bytes");
    std::array<unsigned char, 12 + 4 + 1 + 1 + textHeader(iidLen) + iidLen + 1 +
                                  textHeader(classLen) + classLen + 1>
        out{};
    std::size_t i = 0;
    for (char c : "QTMETADATA !")
        if (c)
            out[i++] = static_cast<unsigned char>(c);
    out[i++] = 0;
    out[i++] = QT_VERSION_MAJOR;
    out[i++] = QT_VERSION_MINOR;
#ifdef QT_NO_DEBUG
    out[i++] = 0;
#else
    out[i++] = 1;
#endif
    out[i++] = 0xbf;
    auto text = [&](const char *s, std::size_t n) {
        if (n < 24) {
            out[i++] = static_cast<unsigned char>(0x60 + n);
        } else {
            out[i++] = 0x78;
            out[i++] = static_cast<unsigned char>(n);
        }
        for (std::size_t k = 0; k < n; ++k)
            out[i++] = static_cast<unsigned char>(s[k]);
    };
    out[i++] = 0x02;
    text(iid, iidLen);
    out[i++] = 0x03;
    text(className, classLen);
    out[i++] = 0xff;
    return out;
}

} // namespace qzplugin

#define QZ_PLUGIN_IID "kemro.Qt.qzPlugin"

// Qt 6 reads the metadata of a plug-in that is already loaded through a second entry, which
// gives the bytes after the magic text and their count; Qt 5 has none.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#define QZ_PLUGIN_QUERY_V2(visibility)                                                             \
    extern "C" visibility QPluginMetaData qt_plugin_query_metadata_v2()                            \
    {                                                                                              \
        return {qt_pluginMetaData.data() + 12, qt_pluginMetaData.size() - 12};                     \
    }
#else
#define QZ_PLUGIN_QUERY_V2(visibility)
#endif

#define QZ_PLUGIN_ENTRY_BODY(ClassName, ...)                                                       \
    {                                                                                              \
        static QPointer<QObject> instance;                                                         \
        if (!instance)                                                                             \
            instance = new ClassName(__VA_ARGS__);                                                 \
        return instance;                                                                           \
    }

// Exported entry: for plug-ins that a host loads.
#define QZ_EXPORT_MODULE_PLUGIN(ClassName, ...)                                                    \
    __attribute__((section(".qtmetadata")))                                                        \
    __attribute__((used)) static constexpr auto qt_pluginMetaData =                                \
        qzplugin::metaData(QZ_PLUGIN_IID, #ClassName);                                             \
    extern "C" Q_DECL_EXPORT const char *qt_plugin_query_metadata()                                \
    {                                                                                              \
        return reinterpret_cast<const char *>(qt_pluginMetaData.data());                           \
    }                                                                                              \
    QZ_PLUGIN_QUERY_V2(Q_DECL_EXPORT)                                                              \
    extern "C" Q_DECL_EXPORT QObject *qt_plugin_instance()                                         \
        QZ_PLUGIN_ENTRY_BODY(ClassName, __VA_ARGS__)

// The same declaration without exporting the entry, for a program that carries its module.
#define QZ_LOCAL_MODULE_PLUGIN(ClassName, ...)                                                     \
    static constexpr auto qt_pluginMetaData = qzplugin::metaData(QZ_PLUGIN_IID, #ClassName);       \
    extern "C" Q_DECL_HIDDEN const char *qt_plugin_query_metadata()                                \
    {                                                                                              \
        return reinterpret_cast<const char *>(qt_pluginMetaData.data());                           \
    }                                                                                              \
    QZ_PLUGIN_QUERY_V2(Q_DECL_HIDDEN)                                                              \
    extern "C" Q_DECL_HIDDEN QObject *qt_plugin_instance()                                         \
        QZ_PLUGIN_ENTRY_BODY(ClassName, __VA_ARGS__)
