/*
 * Renders the built-in skin's screens, LEDs, knob faces, indicators and icons into QImages, and
 * lists them in a Qt resource file. DrawSkinArt walks image numbers 490 to 504 and the icon list,
 * first at scale 1 and then at scale 2. For each number, DrawSkinImage or DrawIconImage sizes the
 * canvas with ArtSize, prepares it with NewImage and Begin, and then dispatches by number to the
 * screen, LED, knob, indicator or icon painters. The screen painters read element rectangles from
 * the SkinLayout, so the art lines up with the widgets placed over it. LoadArtFonts must succeed
 * first, because every text uses the family names it stores in ArtFonts.
 */
#include "ui/art/skin_art_draw.h"

#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "ui/art/skin_art.h"

namespace tavo::ui::art {
namespace {

// Fonts come from these fixed files, not from the system font set, and LoadArtFonts fails if
// either file cannot be added.
constexpr const char* kRegularFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoldFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// A meter bar's area runs this far past its length (the clip zone).
constexpr int kClipZone = 8;

// Palette. The panel is flat so that images painted over it (knob faces, LEDs, indicators)
// meet it without a seam; the skin's texts are black, so their fields are light.
const QColor kPanel(0xC3, 0xC8, 0xCD);
const QColor kPanelLine(0xA4, 0xAA, 0xB0);
const QColor kPanelText(0x3A, 0x40, 0x46);
// Background of the text fields; darker(108) of it draws the separators between the info page
// rows.
const QColor kField(0xDD, 0xE4, 0xD0);
const QColor kFieldEdge(0x86, 0x8E, 0x80);
const QColor kWell(0x1E, 0x22, 0x26);
const QColor kSegmentOff(0x3A, 0x40, 0x46);
const QColor kGreen(0x34, 0xC7, 0x59);
const QColor kYellow(0xFF, 0xD6, 0x0A);
const QColor kRed(0xFF, 0x3B, 0x30);
// Clip zone colours: dim red when the screen is unlit, bright red when lit.
const QColor kClipOff(0x4E, 0x22, 0x22);
const QColor kClipOn(0xFF, 0x2D, 0x20);
const QColor kButtonTop(0xA3, 0xA9, 0xAF);
const QColor kButtonBottom(0x7D, 0x84, 0x8B);
const QColor kButtonEdge(0x4E, 0x54, 0x5A);
const QColor kSymbolOff(0x3A, 0x40, 0x46);
const QColor kBlue(0x3D, 0x8B, 0xFF);
const QColor kAmber(0xFF, 0xB3, 0x1F);

QRectF ToRectF(const Rect& r) {
    return QRectF(r.x, r.y, r.w, r.h);
}

// Sizes the face in pixels rather than points, so the result does not depend on the image's DPI.
// With font merging off, glyphs missing from the face are not taken from other fonts.
QFont Font(const QString& family, int pixels, bool bold) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

// Text as filled outlines, placed in `box` by `align` and centred vertically.
void DrawText(QPainter& p, const QFont& font, const QString& text, const QRectF& box,
              Qt::Alignment align, const QColor& color) {
    // Text is centred by default, at x = box centre minus half the advance, and AlignLeft or
    // AlignRight override this. Example: a box from 0 to 100 and an advance of 40 give x = 30.
    const QFontMetricsF fm(font);
    const double w = fm.horizontalAdvance(text);
    double x = box.center().x() - w / 2;
    if (align & Qt::AlignLeft)
        x = box.left();
    else if (align & Qt::AlignRight)
        x = box.right() - w;
    // Places the baseline so that the ascent-to-descent span is centred. Example: ascent 9,
    // descent 2 and box centre 20 give a baseline at 20 + 7/2 = 23.5.
    const double y = box.center().y() + (fm.ascent() - fm.descent()) / 2;
    QPainterPath path;
    // As a path, the glyphs are filled like any other shape and scale with the painter's
    // transform.
    path.addText(QPointF(x, y), font, text);
    p.fillPath(path, color);
}

void DrawField(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kFieldEdge, 1));
    p.setBrush(kField);
    // The half-pixel inset puts the 1-pixel pen on whole pixels inside `r` instead of straddling
    // its edge.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

// Runs from `top` at the rectangle's top edge to `bottom` at its bottom edge, in the painter's
// coordinates.
QLinearGradient Vertical(const QRectF& r, const QColor& top, const QColor& bottom) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// A switch face inside `r`: grey when unlit, `color` when lit. `symbol` draws in the given
// colour over the face's rectangle. Everything stays inside `r`, so lit and unlit backgrounds
// differ only there.
void DrawSwitch(QPainter& p, const QRectF& r, double inset, double radius, bool lit,
                const QColor& color,
                const std::function<void(const QRectF&, const QColor&)>& symbol) {
    // save/restore undoes the clip, pen and brush, including any the symbol callback sets, so
    // later drawing is unaffected.
    p.save();
    p.setClipRect(r);
    const QRectF face = r.adjusted(inset, inset, -inset, -inset);
    p.setPen(QPen(kButtonEdge, 1.5));
    if (lit)
        p.setBrush(Vertical(face, color.lighter(115), color.darker(120)));
    else
        p.setBrush(Vertical(face, kButtonTop, kButtonBottom));
    p.drawRoundedRect(face, radius, radius);
    // Symbols are white on a lit face and dark grey on an unlit one.
    symbol(face, lit ? QColor(Qt::white) : kSymbolOff);
    p.restore();
}

// Column colours of a meter bar: 3 pixels per display index, counted from the right end, the
// leftmost pixel of each step a gap; red above -3 dB, yellow above -9 dB, green below.
QColor SegmentColor(int index) {
    // By ScaleX's mapping (index = -2 × dB above -30 dB), index 6 is -3 dB and index 18 is -9 dB,
    // which are the two colour boundaries.
    if (index < 6)
        return kRed;
    if (index < 18)
        return kYellow;
    return kGreen;
}

void DrawMeterBar(QPainter& p, int x, int y, int thickness, int length, bool lit) {
    const int rows = std::max(thickness - 1, 1);  // one dark row between the bars of a pair
    // Walks the columns from left to right but classifies each by its distance from the right end,
    // so the pattern stays anchored at 0 dB whatever the length.
    for (int c = 0; c < length; ++c) {
        const int fromRight = length - 1 - c;
        // Every column whose distance from the right leaves remainder 2 stays dark. Example: for
        // length 9, fromRight values 8, 5 and 2 (columns 0, 3 and 6) are gaps.
        if (fromRight % 3 == 2)
            continue;
        // fromRight 0 and 1 belong to index 0, fromRight 3 and 4 to index 1, and so on.
        const int index = fromRight / 3;
        p.fillRect(QRectF(x + c, y, 1, rows), lit ? SegmentColor(index) : kSegmentOff);
    }
    // The clip block starts one pixel past the bar's end and is 7 pixels wide, so it ends exactly
    // kClipZone past the length.
    p.fillRect(QRectF(x + length + 1, y, 7, rows), lit ? kClipOn : kClipOff);
}

// The dB scale under the first meter pair: x of the display index of `db`.
double ScaleX(const Rect& vu, double db) {
    // Uses two display indices per dB from 0 to -30 dB, then 0.4 per dB below that. The mapping is
    // continuous at -30 dB, since -2 × -30 = 60 and 48 + 12 = 60.
    const double index = db >= -30 ? -2 * db : 48 - 0.4 * db;
    // The meter lies horizontally with its length in vu.h, so vu.x + vu.h is the bar's right end,
    // and each index moves 3 pixels left. Example: -6 dB is index 12, which is 36 pixels left of
    // the end.
    return vu.x + vu.h - 3 * index;
}

void DrawPlaySymbol(QPainter& p, const QRectF& f, const QColor& c) {
    // The symbol sits 6 pixels above the face centre, leaving room below for the label band that
    // DrawButtonLabel puts 22 pixels above the bottom.
    const QPointF m = f.center() - QPointF(0, 6);
    QPainterPath tri;
    // A right-pointing triangle 26 pixels tall, with its tip 14 pixels right of the raised centre.
    tri.moveTo(m + QPointF(-9, -13));
    tri.lineTo(m + QPointF(14, 0));
    tri.lineTo(m + QPointF(-9, 13));
    tri.closeSubpath();
    p.fillPath(tri, c);
}

void DrawTransmitSymbol(QPainter& p, const QRectF& f, const QColor& c) {
    const QPointF m = f.center() - QPointF(0, 6);
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    // A filled dot of radius 4, followed by two pairs of arcs at radii 9 and 15.
    p.drawEllipse(m, 4.0, 4.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c, 2.5, Qt::SolidLine, Qt::RoundCap));
    for (double radius : {9.0, 15.0}) {
        const QRectF arc(m.x() - radius, m.y() - radius, 2 * radius, 2 * radius);
        // Qt angles are in sixteenths of a degree. This arc spans -45 to 45 degrees on the right,
        // and the next spans 135 to 225 degrees on the left.
        p.drawArc(arc, -45 * 16, 90 * 16);
        p.drawArc(arc, 135 * 16, 90 * 16);
    }
}

void DrawButtonLabel(QPainter& p, const ArtFonts& fonts, const QRectF& f, const QString& text,
                     const QColor& c) {
    // The label band is 16 pixels tall, its top 22 pixels above the face's bottom edge, and
    // centred horizontally.
    DrawText(p, Font(fonts.bold, 11, true), text, QRectF(f.left(), f.bottom() - 22, f.width(), 16),
             Qt::AlignHCenter, c);
}

void DrawLiveScreen(QPainter& p, const SkinLayout& l, const ArtFonts& fonts, bool lit) {
    // The whole main window is filled first, and every later shape paints over this panel colour.
    p.fillRect(ToRectF(l[Element::kMainWindow]), kPanel);

    // Fields under the texts.
    DrawField(p, ToRectF(l[Element::kEventName]));
    DrawField(p, ToRectF(l[Element::kPlayName]));
    DrawField(p, ToRectF(l[Element::kVolTxt]));
    DrawField(p, ToRectF(l[Element::kGainTxt]));
    const Rect& recName = l[Element::kRecordName];
    const Rect& recTime = l[Element::kRecTime];
    const Rect& maxTime = l[Element::kMaxTime];
    // One field spans the record name and both times as the bounding box of the three rectangles.
    // Its right and bottom edges also place the name plate further down.
    const int recLeft = std::min({recName.x, recTime.x, maxTime.x});
    const int recRight =
        std::max({recName.x + recName.w, recTime.x + recTime.w, maxTime.x + maxTime.w});
    const int recTop = std::min({recName.y, recTime.y, maxTime.y});
    const int recBottom =
        std::max({recName.y + recName.h, recTime.y + recTime.h, maxTime.y + maxTime.h});
    DrawField(p, QRectF(recLeft, recTop, recRight - recLeft, recBottom - recTop));

    // Meter wells: both bars of a pair, their clip zones and a frame of two pixels.
    for (Element e : {Element::kVu, Element::kVuIn}) {
        const Rect& r = l[e];
        // The meter's length is r.h and its thickness is r.w. The well is therefore the transposed
        // rectangle, extended by the clip zone and grown 2 pixels on every side.
        p.fillRect(QRectF(r.x - 2, r.y - 2, r.h + kClipZone + 4, r.w + 4), kWell);
        // Each element holds a pair of bars, and the second bar starts half the width lower.
        // Example: r.w = 10 puts the bars 5 apart, each filling 4 rows with one dark row after it.
        const int thickness = r.w / 2;
        DrawMeterBar(p, r.x, r.y, thickness, r.h, lit);
        DrawMeterBar(p, r.x, r.y + thickness, thickness, r.h, lit);
    }
    // Scale between the pairs.
    const Rect& vu = l[Element::kVu];
    const QFont scaleFont = Font(fonts.regular, 9, false);
    // Ticks start 2 pixels below the first meter pair, whose bars occupy vu.w rows.
    const double tickTop = vu.y + vu.w + 2;
    for (int db : {-30, -20, -10, -6, -3, 0}) {
        const double x = ScaleX(vu, db) - 1;  // the lit pixel of the step's right end
        p.fillRect(QRectF(x - 0.5, tickTop, 1, 3), kPanelText);
        const QString label = db == 0 ? QStringLiteral("0") : QString::number(db);
        // Each label is centred in a 24-pixel box on its tick.
        DrawText(p, scaleFont, label, QRectF(x - 12, tickTop + 3, 24, 11), Qt::AlignHCenter,
                 kPanelText);
    }
    // The unit text is right-aligned in the space left of the well and ends where the well's frame
    // begins.
    DrawText(p, scaleFont, QStringLiteral("dB"), QRectF(0, tickTop + 3, vu.x - 2, 11),
             Qt::AlignRight, kPanelText);

    // Receive LED socket: the LED images are painted over it.
    const Rect& led = l[Element::kInputLed];
    p.setPen(Qt::NoPen);
    p.setBrush(kSegmentOff);
    // The socket is the LED rectangle inset by half a pixel, filled without an outline.
    p.drawEllipse(ToRectF(led).adjusted(0.5, 0.5, -0.5, -0.5));

    // Name plate between the fifo indicators and the Connect button.
    DrawText(p, Font(fonts.bold, 9, true), QStringLiteral("TAVO STUDIO"),
             QRectF(recRight + 2, recBottom - 12, l[Element::kConnectStatus].x - recRight - 4, 12),
             Qt::AlignHCenter, kPanelText);

    // The switches.
    DrawSwitch(p, ToRectF(l[Element::kPlay]), 4, 10, lit, kGreen,
               [&](const QRectF& f, const QColor& c) {
                   DrawPlaySymbol(p, f, c);
                   DrawButtonLabel(p, fonts, f, QStringLiteral("PLAY"), c);
               });
    DrawSwitch(p, ToRectF(l[Element::kTransmit]), 4, 10, lit, kRed,
               [&](const QRectF& f, const QColor& c) {
                   DrawTransmitSymbol(p, f, c);
                   DrawButtonLabel(p, fonts, f, QStringLiteral("TRANSMIT"), c);
               });
    DrawSwitch(p, ToRectF(l[Element::kRecord]), 3, 7, lit, QColor(0xD0, 0x30, 0x28),
               [&](const QRectF& f, const QColor& c) {
                   p.setPen(QPen(c, 2));
                   p.setBrush(Qt::NoBrush);
                   p.drawEllipse(f.center(), 10.0, 10.0);
                   p.setPen(Qt::NoPen);
                   // The inner dot stays red-tinted when unlit instead of taking the grey symbol
                   // colour, and turns white when lit.
                   p.setBrush(lit ? QColor(Qt::white) : QColor(0x9E, 0x2A, 0x24));
                   p.drawEllipse(f.center(), 6.0, 6.0);
               });
    DrawSwitch(p, ToRectF(l[Element::kConnectStatus]), 3, 7, lit, kGreen,
               [&](const QRectF& f, const QColor& c) {
                   // Power sign: an open ring with a bar through its gap.
                   const QPointF m = f.center();
                   p.setBrush(Qt::NoBrush);
                   p.setPen(QPen(c, 2.5, Qt::SolidLine, Qt::RoundCap));
                   // Draws an arc from 120 degrees across 300 degrees, which leaves a 60-degree
                   // gap centred at the top, where the bar runs.
                   p.drawArc(QRectF(m.x() - 9, m.y() - 8, 18, 18), 120 * 16, 300 * 16);
                   p.drawLine(QPointF(m.x(), m.y() - 11), QPointF(m.x(), m.y()));
               });
    DrawSwitch(
        p, ToRectF(l[Element::kInfoKnob]), 3, 6, lit, kBlue, [&](const QRectF& f, const QColor& c) {
            DrawText(p, Font(fonts.bold, 16, true), QStringLiteral("i"), f, Qt::AlignHCenter, c);
        });
}

void DrawInfoScreen(QPainter& p, const SkinLayout& l, const ArtFonts& fonts, bool lit) {
    p.fillRect(ToRectF(l[Element::kMainWindow]), kPanel);
    // The title and the back area use fixed coordinates rather than layout elements, so a layout
    // change does not move them.
    DrawText(p, Font(fonts.bold, 16, true), QStringLiteral("Tavo Studio"), QRectF(20, 4, 136, 24),
             Qt::AlignLeft, kPanelText);
    // The back area (fixed): "LIVE" with an arrow.
    const QRectF back(160, 0, 80, 30);
    QPainterPath arrow;
    // A left-pointing arrow: its tip is 14 pixels into the back area, and its 12-pixel-tall base
    // sits 22 pixels in.
    arrow.moveTo(back.left() + 14, back.center().y());
    arrow.lineTo(back.left() + 22, back.center().y() - 6);
    arrow.lineTo(back.left() + 22, back.center().y() + 6);
    arrow.closeSubpath();
    p.fillPath(arrow, kPanelText);
    DrawText(p, Font(fonts.bold, 12, true), QStringLiteral("LIVE"), back.adjusted(26, 0, -8, 0),
             Qt::AlignLeft, kPanelText);

    DrawField(p, ToRectF(l[Element::kAName]));
    // The page rows: seven of them are used.
    const Rect& row = l[Element::kAWindowText];
    // The element gives one row, and the field covers seven stacked rows, grown 2 pixels on each
    // side.
    const QRectF rows(row.x, row.y, row.w, row.h * 7);
    DrawField(p, rows.adjusted(-2, -2, 2, 2));
    // Six separator lines go between the seven rows, inset 2 pixels from the row's sides.
    for (int i = 1; i < 7; ++i)
        p.fillRect(QRectF(row.x + 2, row.y + row.h * i, row.w - 4, 1), kField.darker(108));
    const Rect& text = l[Element::kAText];
    // A one-pixel rule 3 pixels above the kAText element.
    p.fillRect(QRectF(text.x, text.y - 3, text.w, 1), kPanelLine);

    // Returns a symbol callback that centres `s` in the face. `s` is captured by value because the
    // returned lambda runs after label() has returned; p and fonts outlive both calls.
    const auto label = [&](const QString& s) {
        return [&p, &fonts, s](const QRectF& f, const QColor& c) {
            DrawText(p, Font(fonts.bold, 13, true), s, f, Qt::AlignHCenter, c);
        };
    };
    DrawSwitch(p, ToRectF(l[Element::kADevice]), 2, 6, lit, kBlue, label(QStringLiteral("Device")));
    DrawSwitch(p, ToRectF(l[Element::kAProject]), 2, 6, lit, kBlue,
               label(QStringLiteral("Project")));
}

void DrawLed(QPainter& p, const QSizeF& s, const QColor& c) {
    // The highlight centre is 40% across and 35% down, with a radius of 60% of the width, giving a
    // bright spot towards the top left.
    QRadialGradient g(QPointF(s.width() * 0.4, s.height() * 0.35), s.width() * 0.6);
    g.setColorAt(0, c.lighter(160));
    g.setColorAt(1, c.darker(115));
    // The outline uses the colour at half brightness.
    p.setPen(QPen(c.darker(200), 0.75));
    p.setBrush(g);
    p.drawEllipse(QRectF(QPointF(0, 0), s).adjusted(0.5, 0.5, -0.5, -0.5));
}

void DrawKnobFace(QPainter& p, const QSizeF& s, const ArtFonts& fonts, const QString& letter) {
    // The opaque panel fill makes the face replace whatever lies under it.
    p.fillRect(QRectF(QPointF(0, 0), s), kPanel);
    // The pointer turns about (25, 10) from 240 degrees (minimum) to -60 degrees (maximum).
    const QPointF m(25, 10);
    QRadialGradient g(m - QPointF(3, 3), 12);
    g.setColorAt(0, QColor(0xF2, 0xF3, 0xF4));
    g.setColorAt(1, QColor(0xA0, 0xA6, 0xAC));
    p.setPen(QPen(kButtonEdge, 1));
    p.setBrush(g);
    p.drawEllipse(m, 9.5, 9.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kPanelText);
    for (double degrees : {240.0, -60.0}) {
        const double a = degrees * std::numbers::pi / 180;
        // Places end marks at radius 11.5, with y negated because image y grows downwards.
        // Example: 240 degrees gives (-0.5, 0.866) × 11.5, about 5.75 left of and 9.96 below the
        // centre.
        p.drawEllipse(m + QPointF(std::cos(a) * 11.5, -std::sin(a) * 11.5), 1.2, 1.2);
    }
    // The letter sits in a 14-pixel column at the left, beside the knob.
    DrawText(p, Font(fonts.bold, 11, true), letter, QRectF(0, 2, 14, 18), Qt::AlignHCenter,
             kPanelText);
}

void DrawIndicator(QPainter& p, const QSizeF& s, const ArtFonts& fonts, const QString& letter,
                   bool lit) {
    p.fillRect(QRectF(QPointF(0, 0), s), kPanel);
    // The 1.5-pixel inset keeps the 1-pixel edge and its antialiasing inside the image.
    const QRectF face = QRectF(QPointF(0, 0), s).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(kButtonEdge, 1));
    p.setBrush(lit ? QBrush(Vertical(face, kAmber.lighter(125), kAmber.darker(110)))
                   : QBrush(Vertical(face, kButtonTop, kButtonBottom)));
    p.drawRoundedRect(face, 4, 4);
    // A lit indicator shows a black letter on amber; an unlit one shows a dark grey letter on the
    // grey face.
    DrawText(p, Font(fonts.bold, 15, true), letter, face, Qt::AlignHCenter,
             lit ? QColor(Qt::black) : kSymbolOff);
}

void DrawSortArrow(QPainter& p, const QSizeF& s, int direction) {
    const QColor c(0x50, 0x56, 0x5C);
    const double cx = s.width() / 2;
    auto triangle = [&](double tipY, double baseY) {
        QPainterPath t;
        t.moveTo(cx, tipY);
        t.lineTo(cx + 4.5, baseY);
        t.lineTo(cx - 4.5, baseY);
        t.closeSubpath();
        p.fillPath(t, c);
    };
    // A positive direction gives one upward triangle (tip at 4, base at 11), and a negative one
    // gives one downward triangle (tip at 12, base at 5). Zero gives two smaller triangles,
    // stacked.
    if (direction > 0)
        triangle(4, 11);
    else if (direction < 0)
        triangle(12, 5);
    else {
        triangle(2, 7);
        triangle(14, 9);
    }
}

void DrawIcon(QPainter& p, int n, const QSizeF& s) {
    switch (n) {
        case 101: {  // the program: a transmitter on a blue tile
            const QRectF r = QRectF(QPointF(0, 0), s).adjusted(1, 1, -1, -1);
            p.setPen(Qt::NoPen);
            p.setBrush(Vertical(r, kBlue.lighter(120), kBlue.darker(150)));
            p.drawRoundedRect(r, 6, 6);
            // The rectangle is shifted 6 pixels down, which cancels DrawTransmitSymbol's 6-pixel
            // raise and centres the symbol on the tile.
            DrawTransmitSymbol(p, QRectF(0, 6, s.width(), s.height()), Qt::white);
            break;
        }
        case 153:  // header image: no order
            DrawSortArrow(p, s, 0);
            break;
        case 154:  // header image: ascending
            DrawSortArrow(p, s, 1);
            break;
        case 155:  // header image: descending
            DrawSortArrow(p, s, -1);
            break;
        case 159: {  // menu icon
            // Three 2-pixel bars, 4 pixels apart, at y 3, 7 and 11.
            for (int i = 0; i < 3; ++i) p.fillRect(QRectF(2, 3 + 4 * i, 12, 2), kPanelText);
            break;
        }
        case 161: {  // selected audio device: a check mark
            p.setBrush(Qt::NoBrush);
            p.setPen(
                QPen(QColor(0x1F, 0x9D, 0x3F), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            tick.moveTo(3, 8.5);
            tick.lineTo(6.5, 12);
            tick.lineTo(13, 4);
            p.drawPath(tick);
            break;
        }
        case 162: {  // a station from the station list file: a globe
            const QPointF m(8, 8);
            p.setPen(QPen(QColor(0x1F, 0x5F, 0xBF), 1.2));
            p.setBrush(QColor(0xD6, 0xE6, 0xFF));
            p.drawEllipse(m, 6.5, 6.5);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(m, 3.0, 6.5);
            p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
            p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
            break;
        }
        // Numbers without art leave the transparent image empty.
        default:
            break;
    }
}

QImage NewImage(QSize size, int scale, bool opaque) {
    // Backgrounds are opaque RGB32 filled with the panel colour; overlays are premultiplied ARGB
    // that starts fully transparent.
    QImage image(size * scale, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? QColor(kPanel) : QColor(Qt::transparent));
    // Fixed, so the machine's screen never reaches the file.
    image.setDotsPerMeterX(3780 * scale);
    image.setDotsPerMeterY(3780 * scale);
    return image;
}

void Begin(QPainter& p, int scale) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Scaling the painter lets every drawing routine work in 1x skin pixels.
    p.scale(scale, scale);
}

QImage DrawSkinImage(int n, int scale, const SkinLayout& l, const ArtFonts& fonts) {
    const QSize size = ArtSize(n);
    // Only the four screens (490 to 493) and the plain panel (496) are opaque; the rest are drawn
    // over transparency.
    const bool background = n <= 493 || n == 496;
    QImage image = NewImage(size, scale, background);
    QPainter p(&image);
    Begin(p, scale);
    const QSizeF s(size);
    switch (n) {
        case 490:
        case 491:
            // The active image lights both page buttons; the window copies the one it needs.
            DrawInfoScreen(p, l, fonts, n == 491);
            break;
        case 492:
        case 493:
            DrawLiveScreen(p, l, fonts, n == 493);
            break;
        case 494:
            DrawLed(p, s, kGreen);
            break;
        case 495:
            DrawLed(p, s, kRed);
            break;
        case 496:
            p.fillRect(QRectF(QPointF(0, 0), s), kPanel);
            break;
        case 497:
            DrawKnobFace(p, s, fonts, QStringLiteral("G"));
            break;
        case 498:
            DrawKnobFace(p, s, fonts, QStringLiteral("V"));
            break;
        case 499:
        case 500:
            DrawIndicator(p, s, fonts, QStringLiteral("P"), n == 500);
            break;
        case 501:
        case 502:
            DrawIndicator(p, s, fonts, QStringLiteral("B"), n == 502);
            break;
        case 503:
        case 504:
            DrawIndicator(p, s, fonts, QStringLiteral("F"), n == 504);
            break;
        default:
            break;
    }
    // Ends the painter before the image is returned, so all drawing is finished on it.
    p.end();
    return image;
}

QImage DrawIconImage(int n, int scale) {
    const QSize size = ArtSize(n);
    QImage image = NewImage(size, scale, false);
    QPainter p(&image);
    Begin(p, scale);
    DrawIcon(p, n, QSizeF(size));
    p.end();
    return image;
}

std::string Name(int n, int scale) {
    return std::to_string(n) + (scale == 2 ? "@2x.png" : ".png");
}

}  // namespace

bool LoadArtFonts(ArtFonts& fonts, std::string& error) {
    const auto load = [&](const char* file, QString& family) {
        // addApplicationFont returns a negative id on failure, and a font that registers no
        // families is handled the same way.
        const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
        const QStringList families =
            id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            error = std::string("can not load the font ") + file +
                    " (Debian package fonts-dejavu-core)";
            return false;
        }
        family = families.first();
        return true;
    };
    // The bold face is tried only after the regular one loads, so `error` names the first file
    // that failed.
    return load(kRegularFontFile, fonts.regular) && load(kBoldFontFile, fonts.bold);
}

QSize ArtSize(int n) {
    // The four screens and the panel 496 share the 240×270 main window size.
    if (n >= 490 && n <= 493)
        return {240, 270};
    switch (n) {
        case 494:
        case 495:
            return {8, 8};
        case 496:
            return {240, 270};
        case 497:
        case 498:
            return {38, 24};
        case 499:
        case 500:
        case 501:
        case 502:
        case 503:
        case 504:
            return {30, 25};
        case 101:
            return {32, 32};
        case 153:
        case 154:
        case 155:
        case 159:
        case 161:
        case 162:
            return {16, 16};
        default:
            // Returns an empty size for other numbers; DrawSkinArt asks only for numbers listed
            // here.
            return {};
    }
}

std::vector<ArtImage> DrawSkinArt(const SkinLayout& layout, const ArtFonts& fonts) {
    std::vector<ArtImage> out;
    // All 1x images come first, then all 2x. Within each scale, the skin images come in number
    // order, followed by the icons.
    for (int scale : {1, 2}) {
        for (int n = kSkinArtFirst; n <= kSkinArtLast; ++n)
            out.push_back({"skin/" + Name(n, scale), DrawSkinImage(n, scale, layout, fonts)});
        for (int n : kSkinArtIcons)
            out.push_back({"icons/" + Name(n, scale), DrawIconImage(n, scale)});
    }
    return out;
}

std::string ResourceFileText(const std::vector<ArtImage>& images) {
    std::string text = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n";
    // Writes one qresource block per prefix. Each image goes into the block whose folder begins
    // its path, aliased without the folder, so "skin/492.png" is reachable as ":/skin/492.png".
    for (const char* prefix : {"skin", "icons"}) {
        text += std::string("<qresource prefix=\"/") + prefix + "\">\n";
        for (const ArtImage& image : images) {
            const std::string folder = std::string(prefix) + "/";
            // rfind with position 0 matches only at the start, which makes this a prefix test.
            if (image.path.rfind(folder, 0) != 0)
                continue;
            text += "  <file alias=\"" + image.path.substr(folder.size()) + "\">" + image.path +
                    "</file>\n";
        }
        text += "</qresource>\n";
    }
    text += "</RCC>\n";
    return text;
}

}  // namespace tavo::ui::art
