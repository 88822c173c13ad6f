// Finds the codec's window (by a part of its title) on the X server of $DISPLAY and saves its
// client area (the panel's own X window) as a PNG. Usage: tavo_grab_window TITLE OUT.png
// [TIMEOUT_MS] [SETTLE_MS] Prints "client W H" and exits 0, or exits 1 when no such window showed
// in time.
// With --popup-menu as TITLE it waits for a shown pop-up menu (any override-redirect window)
// instead, saves it and prints "popup W H X Y" (X, Y: its top left corner on the screen).
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
    auto cookie = xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    std::string value;
    if (reply) {
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
        free(reply);
    }
    return value;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t w) {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (tree) {
        xcb_window_t* kids = xcb_query_tree_children(tree);
        out.assign(kids, kids + xcb_query_tree_children_length(tree));
        free(tree);
    }
    return out;
}

bool Viewable(xcb_connection_t* c, xcb_window_t w) {
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    return viewable;
}

QSize Size(xcb_connection_t* c, xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    QSize size = g ? QSize(g->width, g->height) : QSize();
    free(g);
    return size;
}

// The top-level whose title holds `title` (the station's name comes first) (searched below the
// root, with or without a window manager's frame), or 0.
xcb_window_t FindTitled(xcb_connection_t* c, xcb_window_t w, const std::string& title,
                        xcb_atom_t netName, int depth) {
    if (depth > 3)
        return 0;
    for (xcb_window_t child : Children(c, w)) {
        if (Viewable(c, child) &&
            (Property(c, child, netName).find(title) != std::string::npos ||
             Property(c, child, XCB_ATOM_WM_NAME).find(title) != std::string::npos))
            return child;
        if (xcb_window_t found = FindTitled(c, child, title, netName, depth + 1))
            return found;
    }
    return 0;
}

// A shown pop-up among the root's children (an override-redirect window, as a pop-up menu is:
// it takes no frame and no place from a window manager), or 0.
xcb_window_t FindPopup(xcb_connection_t* c, xcb_window_t root) {
    for (xcb_window_t child : Children(c, root)) {
        auto* attrs =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, child), nullptr);
        const bool popup =
            attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && attrs->override_redirect;
        free(attrs);
        if (popup)
            return child;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TITLE OUT.png [TIMEOUT_MS] [SETTLE_MS]\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    const int timeoutMs = argc > 3 ? std::atoi(argv[3]) : 20000;
    const int settleMs = argc > 4 ? std::atoi(argv[4]) : 1500;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (title == "--popup-menu") {
        xcb_window_t menu = 0;
        while (!(menu = FindPopup(c, root))) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "no pop-up menu\n");
                return 1;
            }
            QThread::msleep(100);
        }
        QThread::msleep(static_cast<unsigned long>(settleMs));
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, menu), nullptr);
        if (!g) {
            std::fprintf(stderr, "the pop-up menu went\n");
            return 1;
        }
        const int x = g->x, y = g->y, w = g->width, h = g->height;
        free(g);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(menu, 0, 0, w, h);
        xcb_disconnect(c);
        if (shot.isNull() || !shot.toImage().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
            std::fprintf(stderr, "grab failed\n");
            return 1;
        }
        std::printf("popup %d %d %d %d\n", w, h, x, y);
        return 0;
    }
    xcb_window_t top = 0;
    while (!(top = FindTitled(c, root, title, netName, 0))) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "no window titled \"%s\"\n", title.c_str());
            return 1;
        }
        QThread::msleep(100);
    }
    QThread::msleep(static_cast<unsigned long>(settleMs));  // let it paint
    // The client area is the window's largest native child (the panel); the menu bar is not.
    xcb_window_t client = top;
    int best = 0;
    for (xcb_window_t child : Children(c, top)) {
        const QSize s = Size(c, child);
        if (Viewable(c, child) && s.width() * s.height() > best) {
            best = s.width() * s.height();
            client = child;
        }
    }
    const QSize size = Size(c, client);
    QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(client, 0, 0, size.width(), size.height());
    xcb_disconnect(c);
    if (shot.isNull() || !shot.toImage().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "grab failed\n");
        return 1;
    }
    std::printf("client %d %d\n", size.width(), size.height());
    return 0;
}
