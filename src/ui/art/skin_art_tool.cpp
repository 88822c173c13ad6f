// tavo_skin_art OUTPUT_FOLDER: draws the built-in skin images and icons at 1x and 2x into
// OUTPUT_FOLDER/skin and OUTPUT_FOLDER/icons, and writes OUTPUT_FOLDER/skin_art.qrc.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtGui/QGuiApplication>
#include <cstdio>
#include <string>

#include "ui/art/skin_art_draw.h"

int main(int argc, char** argv) {
    // Always drawn off screen: no display is needed at build time, and none can change the
    // result.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavo_skin_art OUTPUT_FOLDER\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    tavo::ui::art::ArtFonts fonts;
    std::string error;
    if (!tavo::ui::art::LoadArtFonts(fonts, error)) {
        std::fprintf(stderr, "tavo_skin_art: %s\n", error.c_str());
        return 1;
    }
    const auto images = tavo::ui::art::DrawSkinArt(tavo::ui::SkinLayout(), fonts);
    QDir dir;
    for (const char* sub : {"skin", "icons"}) {
        if (!dir.mkpath(outDir + "/" + sub)) {
            std::fprintf(stderr, "tavo_skin_art: can not create %s/%s\n", argv[1], sub);
            return 1;
        }
    }
    for (const auto& image : images) {
        const QString path = outDir + "/" + QString::fromStdString(image.path);
        if (image.image.isNull() || !image.image.save(path, "PNG")) {
            std::fprintf(stderr, "tavo_skin_art: can not write %s\n", qPrintable(path));
            return 1;
        }
    }
    QSaveFile qrc(outDir + "/skin_art.qrc");
    const std::string text = tavo::ui::art::ResourceFileText(images);
    if (!qrc.open(QIODevice::WriteOnly) ||
        qrc.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !qrc.commit()) {
        std::fprintf(stderr, "tavo_skin_art: can not write %s/skin_art.qrc\n", argv[1]);
        return 1;
    }
    return 0;
}
