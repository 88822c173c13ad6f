#include "ui/art/skin_art.h"

#include <QtCore/qglobal.h>

#include <mutex>

// Q_INIT_RESOURCE names a function at global scope, so it may not be used inside a namespace.
static void InitSkinArtResources() {
    Q_INIT_RESOURCE(skin_art);
}

namespace tavo::ui {

void InitSkinArt() {
    static std::once_flag once;
    std::call_once(once, InitSkinArtResources);
}

}  // namespace tavo::ui
