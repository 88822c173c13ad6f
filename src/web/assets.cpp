/*
 * Finds built-in web assets by name with a linear scan of WebAssets(), and gives a Content-Type
 * from a file name's extension.
 */
#include "web/assets.h"

namespace tavo::web {

const WebAsset* FindWebAsset(std::string_view name) {
    for (const WebAsset& a : WebAssets()) {
        if (name == a.name)
            return &a;
    }
    return nullptr;
}

std::string_view ContentTypeOf(std::string_view name) {
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    };
    // The suffix match is case-sensitive, so "index.HTML", or a name with no listed extension,
    // gets application/octet-stream.
    for (const Type& t : kTypes) {
        if (name.size() >= t.ext.size() && name.substr(name.size() - t.ext.size()) == t.ext)
            return t.type;
    }
    return "application/octet-stream";
}

}  // namespace tavo::web
