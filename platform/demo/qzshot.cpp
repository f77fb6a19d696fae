// Saves a screenshot of every top-level window on the X display, and of the whole screen, for
// the headless demo. With --tile it first lays the windows out in a grid over the screen, since
// without a window manager they all open at the top left corner; --layout-only does just that,
// for the demo on a desktop.
#include "windowtiling.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMargins>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Window
{
    xcb_window_t id = 0;
    QString title;
    QRect geometry;
    QMargins frame; // what a window manager draws around it
};

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QString title(xcb_connection_t *c, xcb_window_t w)
{
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    for (auto [property, type] :
         {std::pair{netName, utf8}, {xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 256), nullptr),
            &std::free);
        if (r && xcb_get_property_value_length(r.get()) > 0)
            return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(r.get())),
                                     xcb_get_property_value_length(r.get()));
    }
    return QString();
}

// A property of 32-bit items (cardinals, window ids), empty when the window has none.
QVector<uint32_t> words(xcb_connection_t *c, xcb_window_t w, const char *name, xcb_atom_t type)
{
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, name), type, 0, 4096), nullptr),
        &std::free);
    QVector<uint32_t> items;
    if (!r || r->format != 32)
        return items;
    const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(r.get()));
    for (int i = 0; i < xcb_get_property_value_length(r.get()) / 4; ++i)
        items.append(data[i]);
    return items;
}

// The mapped top-level windows with a title, bottom of the stack first; only those of process
// pid unless it is 0.
QVector<Window> topLevelWindows(xcb_connection_t *c, xcb_window_t root, uint32_t pid)
{
    QVector<Window> windows;
    // Under a window manager the root's children are its frames; it lists the windows inside.
    QVector<uint32_t> candidates = words(c, root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    if (candidates.isEmpty()) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
        if (!tree)
            return windows;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            candidates.append(children[i]);
    }
    for (const xcb_window_t w : qAsConst(candidates)) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr),
            &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->override_redirect)
            continue;
        if (pid != 0 && words(c, w, "_NET_WM_PID", XCB_ATOM_CARDINAL).value(0) != pid)
            continue;
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
        const QString name = title(c, w);
        if (!geometry || name.isEmpty() || geometry->width < 16 || geometry->height < 16)
            continue;
        const QVector<uint32_t> frame = words(c, w, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
        windows.append({w, name, QRect(geometry->x, geometry->y, geometry->width, geometry->height),
                        frame.size() == 4
                            ? QMargins(int(frame[0]), int(frame[2]), int(frame[1]), int(frame[3]))
                            : QMargins()});
    }
    return windows;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString fileName(int index, const QString &title)
{
    QString base;
    for (const QChar ch : title.toLower())
        base += ch.isLetterOrNumber() && ch.unicode() < 128 ? ch : QLatin1Char('-');
    return QStringLiteral("window-%1-%2.png").arg(index, 2, 10, QLatin1Char('0')).arg(base);
}

} // namespace

int main(int argc, char **argv)
{
    // Grabbing other programs' windows needs the X server itself; the help (and the manual
    // page made from it at build time) needs no display.
    bool help = false;
    for (int i = 1; i < argc; ++i)
        help = help || !std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help") ||
               !std::strcmp(argv[i], "--help-all") || !std::strcmp(argv[i], "-?");
    qputenv("QT_QPA_PLATFORM", help ? "minimal" : "xcb");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Saves screenshots of every window on the X display."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Output folder."),
                                       QStringLiteral("dir"));
    const QCommandLineOption windowsOption(
        QStringLiteral("windows"), QStringLiteral("Wait until there are this many windows."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("How long to wait for them, in ms."),
                                           QStringLiteral("ms"), QStringLiteral("10000"));
    const QCommandLineOption tileOption(QStringLiteral("tile"),
                                        QStringLiteral("Lay the windows out side by side first."));
    const QCommandLineOption pidOption(
        QStringLiteral("pid"),
        QStringLiteral("Only the windows of this process (others may share the display)."),
        QStringLiteral("pid"), QStringLiteral("0"));
    const QCommandLineOption shapeOption(
        QStringLiteral("shape"),
        QStringLiteral("With --tile, the shape of window the grid's cells should hold best."),
        QStringLiteral("size"), QStringLiteral("620x300"));
    const QCommandLineOption layoutOnlyOption(
        QStringLiteral("layout-only"),
        QStringLiteral("Lay the windows out as --tile, save nothing."));
    parser.addOptions({outOption, windowsOption, timeoutOption, tileOption, pidOption, shapeOption,
                       layoutOnlyOption});
    parser.process(app);

    const QString out = parser.value(outOption);
    const int wanted = parser.value(windowsOption).toInt();
    const int timeoutMs = parser.value(timeoutOption).toInt();
    bool pidOk = false;
    const uint32_t pid = parser.value(pidOption).toUInt(&pidOk);
    const QStringList shapeText = parser.value(shapeOption).split(QLatin1Char('x'));
    bool shapeWidthOk = false, shapeHeightOk = false;
    const QSize shape(shapeText.value(0).toInt(&shapeWidthOk),
                      shapeText.value(1).toInt(&shapeHeightOk));
    const bool layoutOnly = parser.isSet(layoutOnlyOption);
    if ((!layoutOnly && (out.isEmpty() || !QDir().mkpath(out))) || wanted < 1 || timeoutMs < 0 ||
        !pidOk || shapeText.size() != 2 || !shapeWidthOk || !shapeHeightOk || shape.isEmpty()) {
        std::fprintf(stderr, "qzshot: bad options or no output folder; see --help\n");
        return 1;
    }

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "qzshot: cannot connect to the X display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const QSize screenSize(it.data->width_in_pixels, it.data->height_in_pixels);

    QElapsedTimer waited;
    waited.start();
    QVector<Window> windows = topLevelWindows(c, root, pid);
    while (windows.size() < wanted && waited.elapsed() < timeoutMs) {
        settle(200);
        windows = topLevelWindows(c, root, pid);
    }
    if (windows.size() < wanted) {
        std::fprintf(stderr, "qzshot: %d of %d windows after %d ms\n", int(windows.size()), wanted,
                     timeoutMs);
        // A desktop whose windows come late still gets those that are there laid out, in the
        // cells they would have had.
        if (!layoutOnly || windows.isEmpty()) {
            xcb_disconnect(c);
            return 1;
        }
    }

    QScreen *screen = QGuiApplication::primaryScreen();
    if (parser.isSet(tileOption) || layoutOnly) {
        // The screen less the desktop's panels (the window manager's work area), in the X
        // server's pixels.
        const qreal ratio = screen->devicePixelRatio();
        const QRect area = screen->availableGeometry();
        const QRect available(QPoint(qRound(area.x() * ratio), qRound(area.y() * ratio)),
                              QSize(qRound(area.width() * ratio), qRound(area.height() * ratio)));
        const QVector<QRect> cells = tileGrid(available, qMax(wanted, int(windows.size())), shape);
        for (int i = 0; i < windows.size(); ++i) {
            // A window manager puts the frame's corner where the window is asked to go, and
            // the frame is around the size asked for.
            const QMargins &frame = windows.at(i).frame;
            const QSize size = cells.at(i).marginsRemoved(frame).size().expandedTo(QSize(16, 16));
            const uint32_t geometry[] = {uint32_t(cells.at(i).x()), uint32_t(cells.at(i).y()),
                                         uint32_t(size.width()), uint32_t(size.height())};
            xcb_configure_window(c, windows.at(i).id,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                 geometry);
        }
        xcb_flush(c);
        settle(1000);
    }
    if (layoutOnly) {
        xcb_disconnect(c);
        return 0;
    }

    int failed = 0;
    for (int i = 0; i < windows.size(); ++i) {
        // Brought to the top, so that no other window hides a part of it.
        const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, windows.at(i).id, XCB_CONFIG_WINDOW_STACK_MODE, above);
        xcb_flush(c);
        settle(300);
        const QString file = QDir(out).filePath(fileName(i + 1, windows.at(i).title));
        const QPixmap shot = screen->grabWindow(windows.at(i).id);
        if (shot.isNull() || !shot.save(file)) {
            std::fprintf(stderr, "qzshot: cannot save %s\n", qPrintable(file));
            ++failed;
            continue;
        }
        std::printf("%s (\"%s\", %dx%d)\n", qPrintable(file), qPrintable(windows.at(i).title),
                    shot.width(), shot.height());
    }
    const QString screenFile = QDir(out).filePath(QStringLiteral("screen.png"));
    if (!screen->grabWindow(0).save(screenFile)) {
        std::fprintf(stderr, "qzshot: cannot save %s\n", qPrintable(screenFile));
        ++failed;
    } else {
        std::printf("%s\n", qPrintable(screenFile));
    }
    xcb_disconnect(c);
    return failed == 0 ? 0 : 1;
}
