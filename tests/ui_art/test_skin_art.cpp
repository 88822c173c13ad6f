// The built-in skin as the window loads it: every image at both scales, drawn the same on every
// run, and the active backgrounds lit exactly where the switches and meters copy from them.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <vector>

#include "ui/art/skin_art.h"
#include "ui/model/skin_layout.h"

namespace tavo::ui {
namespace {

struct Art {
    QString name;  // resource path without ".png"
    QSize size;    // at 1x
};

std::vector<Art> AllArt() {
    std::vector<Art> art;
    for (int n = kSkinArtFirst; n <= kSkinArtLast; ++n) {
        QSize size(240, 270);
        if (n == 494 || n == 495)
            size = {8, 8};
        else if (n == 497 || n == 498)
            size = {38, 24};
        else if (n >= 499)
            size = {30, 25};
        art.push_back({QStringLiteral(":/skin/%1").arg(n), size});
    }
    for (int n : kSkinArtIcons)
        art.push_back(
            {QStringLiteral(":/icons/%1").arg(n), n == 101 ? QSize(32, 32) : QSize(16, 16)});
    return art;
}

QString Path(const QString& name, int scale) {
    return name + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
}

class SkinArt : public testing::Test {
  protected:
    void SetUp() override { InitSkinArt(); }
};

TEST_F(SkinArt, EveryImageExistsAtBothScales) {
    for (const Art& a : AllArt()) {
        for (int scale : {1, 2}) {
            SCOPED_TRACE(Path(a.name, scale).toStdString());
            const QImage image(Path(a.name, scale));
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), a.size * scale);
        }
    }
}

// Two runs of the generator write the same bytes, and those are the bytes compiled in.
TEST_F(SkinArt, GeneratorWritesTheSameBytesEveryRun) {
    QTemporaryDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    for (const QTemporaryDir* dir : {&first, &second}) {
        QProcess tool;
        tool.start(QStringLiteral(TAVO_SKIN_ART_BIN), {dir->path()});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
    const auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_EQ(bytes(first.filePath("skin_art.qrc")), bytes(second.filePath("skin_art.qrc")));
    for (const Art& a : AllArt()) {
        for (int scale : {1, 2}) {
            const QString resource = Path(a.name, scale);
            SCOPED_TRACE(resource.toStdString());
            const QString relative = resource.mid(2);  // "skin/492.png"
            const QByteArray one = bytes(first.filePath(relative));
            ASSERT_FALSE(one.isEmpty());
            EXPECT_TRUE(one == bytes(second.filePath(relative)));
            EXPECT_TRUE(one == bytes(resource));
        }
    }
}

// Where a widget copies from the active background: its rectangle, or for a meter pair both
// bars (thickness w / 2 each, length h) and the 8-pixel clip zone after them.
struct LitArea {
    Element element;
    bool meter;
};

QRect Area(const SkinLayout& l, const LitArea& a) {
    const Rect& r = l[a.element];
    if (a.meter)
        return QRect(r.x, r.y, r.h + 8, r.w);
    return QRect(r.x, r.y, r.w, r.h);
}

int Differing(const QImage& a, const QImage& b, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

TEST_F(SkinArt, ActiveBackgroundsDifferOnlyWhereTheyLight) {
    struct Case {
        int normal;
        int active;
        std::vector<LitArea> areas;
    };
    const Case cases[] = {
        {492,
         493,
         {{Element::kPlay, false},
          {Element::kTransmit, false},
          {Element::kRecord, false},
          {Element::kConnectStatus, false},
          {Element::kInfoKnob, false},
          {Element::kVu, true},
          {Element::kVuIn, true}}},
        {490, 491, {{Element::kADevice, false}, {Element::kAProject, false}}},
    };
    const SkinLayout layout;
    for (const Case& c : cases) {
        for (int scale : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.active << " at " << scale << "x");
            const QImage normal = QImage(Path(QStringLiteral(":/skin/%1").arg(c.normal), scale))
                                      .convertToFormat(QImage::Format_RGB32);
            const QImage active = QImage(Path(QStringLiteral(":/skin/%1").arg(c.active), scale))
                                      .convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(normal.size(), active.size());
            // Loaded from an "@2x" name an image has a pixel ratio of 2; paint in pixels here.
            QImage restNormal = normal;
            QImage restActive = active;
            restNormal.setDevicePixelRatio(1);
            restActive.setDevicePixelRatio(1);
            for (const LitArea& a : c.areas) {
                SCOPED_TRACE(ElementName(a.element));
                const QRect area = Area(layout, a);
                const QRect r(area.topLeft() * scale, area.size() * scale);
                if (!a.meter) {
                    // Lit over most of its face, not only in a symbol.
                    EXPECT_GT(Differing(normal, active, r), r.width() * r.height() / 2);
                } else {
                    // Every 3-pixel step of both bars lights, and so does each clip zone.
                    const Rect& e = layout[a.element];
                    const int thickness = e.w / 2;
                    for (int bar = 0; bar < 2; ++bar) {
                        const int top = (e.y + bar * thickness) * scale;
                        for (int k = 0; k < e.h / 3; ++k) {
                            const QRect step((e.x + e.h - 3 * k - 3) * scale, top, 3 * scale,
                                             thickness * scale);
                            ASSERT_GT(Differing(normal, active, step), 0)
                                << "bar " << bar << " index " << k;
                        }
                        const QRect clip((e.x + e.h) * scale, top, 8 * scale, thickness * scale);
                        EXPECT_GT(Differing(normal, active, clip), 0) << "clip zone " << bar;
                    }
                }
                QPainter(&restNormal).fillRect(r, Qt::black);
                QPainter(&restActive).fillRect(r, Qt::black);
            }
            EXPECT_EQ(Differing(restNormal, restActive, restNormal.rect()), 0);
        }
    }
}

// The indicators' lit images differ from their unlit ones.
TEST_F(SkinArt, IndicatorsLightUp) {
    for (int n : {499, 501, 503}) {
        SCOPED_TRACE(n);
        const QImage unlit(Path(QStringLiteral(":/skin/%1").arg(n), 1));
        const QImage lit(Path(QStringLiteral(":/skin/%1").arg(n + 1), 1));
        EXPECT_GT(Differing(unlit.convertToFormat(QImage::Format_RGB32),
                            lit.convertToFormat(QImage::Format_RGB32), unlit.rect()),
                  unlit.width() * unlit.height() / 2);
    }
}

}  // namespace
}  // namespace tavo::ui

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
