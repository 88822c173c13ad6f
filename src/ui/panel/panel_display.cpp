/*
 * Turns the panel's state into pixels. Each of the two screens holds slots (buttons, texts, LEDs,
 * meters, knobs, the wipe), and their lit, text and led fields change through setters that skip
 * unchanged values. Each change marks the slot's old and new painted areas as dirty. The Refresh
 * functions read the live, recording, monitor, codec and audio features from the application
 * context and push the values through those setters. Levels, run for each level message, updates
 * the meters, times and battery. paintEvent draws the shown screen's background, then repaints
 * only the slots whose painted area meets the dirty rectangle.
 */
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/app_context.h"
#include "core/log.h"
#include "core/text.h"
#include "monitor/status_model.h"
#include "recording/recorder.h"
#include "ui/model/panel_texts.h"
#include "ui/panel/panel_detail.h"
#include "ui/panel/skin_panel.h"

namespace tavo::ui {

using namespace panel_detail;

// ---------------------------------------------------------------- state to pixels

const SkinPanel::Slot* SkinPanel::Find(int screen, int slot) const {
    // Only screens 0 and 1 exist. A null result makes every accessor below return its empty value,
    // so they can be called before the screens are created.
    if (!created_ || screen < 0 || screen > 1)
        return nullptr;
    const auto& widgets = screens_[static_cast<size_t>(screen)].widgets;
    if (slot < 0 || static_cast<size_t>(slot) >= widgets.size())
        return nullptr;
    return &widgets[static_cast<size_t>(slot)];
}

QRect SkinPanel::SlotRect(int screen, int slot) const {
    const Slot* s = Find(screen, slot);
    return s ? s->rect : QRect();
}

SlotKind SkinPanel::Kind(int screen, int slot) const {
    const Slot* s = Find(screen, slot);
    return s ? s->kind : SlotKind::kEmpty;
}

bool SkinPanel::Lit(int screen, int slot) const {
    const Slot* s = Find(screen, slot);
    return s && s->lit;
}

int SkinPanel::Led(int screen, int slot) const {
    const Slot* s = Find(screen, slot);
    return s && s->kind == SlotKind::kLed ? s->led : 0;
}

const std::string& SkinPanel::SlotText(int screen, int slot) const {
    // A static empty string lets the returned reference stay valid when the slot does not exist.
    static const std::string kNone;
    const Slot* s = Find(screen, slot);
    return s ? s->text : kNone;
}

bool SkinPanel::Hidden(int screen, int slot) const {
    const Slot* s = Find(screen, slot);
    return !s || s->hidden;
}

const MeterBar* SkinPanel::Meter(int index) const {
    // Meters are numbered 0 to 3; one that was never made gives null, like an index out of range.
    if (index < 0 || index > 3 || !meters_[static_cast<size_t>(index)])
        return nullptr;
    return &*meters_[static_cast<size_t>(index)];
}

QRect SkinPanel::MeterRect(int index) const {
    return index >= 0 && index <= 3 ? meter_rects_[static_cast<size_t>(index)] : QRect();
}

void SkinPanel::Dirty(const QRect& r) {
    if (r.isEmpty())
        return;
    // At a fractional scale a skin pixel covers part of a device pixel: a rectangle one pixel
    // wider on each side takes in every device pixel the change touches.
    const qreal dpr = devicePixelRatioF();
    // Example: at scale 1.5 the rectangle grows by one pixel on each side; at 1.0 or 2.0 it is
    // used as is.
    if (dpr != std::floor(dpr))
        update(r.adjusted(-1, -1, 1, 1));
    else
        update(r);
}

// painted is the area the slot may draw over, which paintEvent tests against. A knob gets a
// 2-pixel margin on each side, the width of its pointer pen.
void SkinPanel::Reach(Slot& s) const {
    // Texts stay inside their rectangles.
    if (s.kind == SlotKind::kKnob)
        s.painted = s.rect.adjusted(-2, -2, 2, 2);
    else
        s.painted = s.rect;
}

void SkinPanel::ReachAll(int screen) {
    for (Slot& s : screens_[static_cast<size_t>(screen)].widgets) Reach(s);
}

void SkinPanel::Redraw(int screen, int slot) {
    Slot& s = At(screen, slot);
    // The old painted area is kept so the repaint covers what the slot drew before as well as what
    // it draws now. A change on a screen not shown is stored but not painted until that screen is
    // drawn.
    const QRect before = s.painted;
    Reach(s);
    if (screen == current_)
        Dirty(before.united(s.painted));
}

void SkinPanel::SetText(int screen, int slot, const std::string& text) {
    Slot& s = At(screen, slot);
    // Empty slots never take text, and an unchanged text causes no repaint.
    if (s.kind == SlotKind::kEmpty || s.text == text)
        return;
    s.text = text;
    Redraw(screen, slot);
}

void SkinPanel::SetLit(int screen, int slot, bool lit) {
    Slot& s = At(screen, slot);
    if (s.kind == SlotKind::kEmpty || s.lit == lit)
        return;
    s.lit = lit;
    Redraw(screen, slot);
}

void SkinPanel::SetLed(int slot, int state) {
    Slot& s = At(0, slot);
    // Only LED slots take a state; PaintSlot draws bitmap1 for 1, bitmap2 for 2, and nothing for
    // any other value.
    if (s.kind != SlotKind::kLed || s.led == state)
        return;
    s.led = state;
    Redraw(0, slot);
}

void SkinPanel::SetConnectLook(ConnectLook look) {
    if (connect_look_ == look)
        return;
    connect_look_ = look;
    // The lit flag is true only for the full look; the half looks are drawn from connect_look_ in
    // PaintSlot.
    At(0, live::kConnect).lit = look == ConnectLook::kLit;
    Redraw(0, live::kConnect);
}

bool SkinPanel::Connected() const {
    return ctx_.features.live->IsConnected();
}

bool SkinPanel::Transmitting() const {
    return ctx_.features.live->IsTransmitting();
}

void SkinPanel::Refresh() {
    if (!created_)
        return;
    const Settings& s = ctx_.settings;
    const LiveButtons buttons = ctx_.features.live->Buttons();
    SetLit(0, live::kTransmit, buttons.transmitLit);
    SetLit(0, live::kPlay, ctx_.features.recording->IsPlaying());
    SetConnectLook(buttons.connectLit ? ConnectLook::kLit : ConnectLook::kUnlit);
    // The signal goes out only when the enabled state changes, not on every refresh.
    if (buttons.aboutEnabled != about_enabled_) {
        about_enabled_ = buttons.aboutEnabled;
        emit aboutEnabledChanged(about_enabled_);
    }
    const MonitorLights lights = ctx_.features.monitor->Lights();
    SetLed(live::kInputLed, lights.receive);
    // The three FIFO LEDs sit in the slots right after kFifoLed1 and are updated only while FifoOn
    // is set.
    if (s.FifoOn) {
        SetLed(live::kFifoLed1, lights.primary);
        SetLed(live::kFifoLed1 + 1, lights.backup);
        SetLed(live::kFifoLed1 + 2, lights.fifo);
    }
    SetText(
        0, live::kEventName,
        ctx_.active.eventName.empty() ? std::string("No server set up") : ctx_.active.eventName);
    // The recorder's take name (base name and take number), or the first take's name.
    const RecorderTake take = ctx_.features.audio->Take();
    // Until the recorder has a take name, the name derived from RecordBaseName is shown.
    SetText(0, live::kRecordName,
            take.name.empty() ? recording::ProjectNamingFromPath(s.RecordBaseName).TakeName()
                              : take.name);
    RefreshGain();
    RefreshVolume();
    RefreshTimes();
}

void SkinPanel::RefreshTimes() {
    if (!created_)
        return;
    const RecordingClock c = ctx_.features.recording->Clock();
    SetText(0, live::kRecTime, RecTimeText(c.recordedSeconds));
    if (c.recordedSeconds != rec_seconds_shown_) {
        // The take fills the drive: the remaining time follows once a second.
        rec_seconds_shown_ = c.recordedSeconds;
        RefreshMaxTime();
    }
    Slot& play_time = At(0, live::kPlayTime);
    // hidden equal to playLoaded means the visibility is out of date: a loaded file shows the play
    // time, no file hides it.
    if (play_time.hidden == c.playLoaded) {
        play_time.hidden = !c.playLoaded;
        Redraw(0, live::kPlayTime);
    }
    SetText(0, live::kPlayTime, PlayTimeText(FramesToSeconds(c.playedFrames, c.playRate)));
    const std::string name = ctx_.features.recording->PlayName();
    SetText(0, live::kPlayName, name.empty() ? std::string("No file loaded.") : name);
    // The lit Play button is wiped from the top down as the play goes on.
    const Slot& play = At(0, live::kPlay);
    const QRect r = At(0, live::kWipe).rect;
    // rows is how many rows of the wipe rectangle are covered by the played share, and 0 while
    // Play is dark.
    const int rows = play.lit ? WipeRows(c.playedFrames, c.playFrames, r.height()) : 0;
    if (rows != wipe_rows_) {
        // Only the band between the old and new row counts is repainted. Example: going from 10 to
        // 14 rows repaints rows 10 to 13. When screen 0 is not shown, wipe_rows_ still changes, so
        // the next paint uses it.
        const int top = std::min(rows, wipe_rows_);
        const int bottom = std::max(rows, wipe_rows_);
        wipe_rows_ = rows;
        if (current_ == 0)
            Dirty(QRect(r.x(), r.y() + top, r.width(), bottom - top));
    }
}

void SkinPanel::RefreshBattery() {
    if (!created_ || !ctx_.settings.ShowBattery)
        return;
    const int percent = BatteryPercent();
    // The text is set only when the percentage differs from the one last shown.
    if (percent == battery_shown_)
        return;
    battery_shown_ = percent;
    SetText(0, live::kBattery, BatteryText(percent));
}

void SkinPanel::RefreshMaxTime() {
    const Settings& s = ctx_.settings;
    if (!created_ || !s.ShowMaxRecordTime)
        return;
    const int bitrate = ctx_.features.codecs->Rate().bitrate;
    const recording::TakeNaming naming = recording::ProjectNamingFromPath(s.RecordBaseName);
    SetText(0, live::kMaxTime,
            MaxTimeText(RemainingRecordSeconds(FreeBytes(naming.folder).value_or(0), s.RecordFormat,
                                               bitrate, s.iChannels, ctx_.active.sampleRate)));
}

void SkinPanel::RefreshGain() {
    if (!ctx_.settings.DigitalGainKnob || !created_)
        return;
    SetText(0, live::kGainTxt, KnobText(ctx_.runState.DigitalGain));
    Slot& k = At(0, live::kGainKnob);
    const int q = GainKnobPosition(ctx_.runState.DigitalGain);
    // For knob slots, the led field holds the pointer position; the knob is repainted only when
    // that position moves.
    if (k.led != q) {
        k.led = q;
        Redraw(0, live::kGainKnob);
    }
}

void SkinPanel::RefreshVolume() {
    if (!ctx_.settings.OutputVolumeKnob || !created_)
        return;
    SetText(0, live::kVolTxt, KnobText(ctx_.runState.OutputVolume));
    Slot& k = At(0, live::kVolKnob);
    const int q = VolumeKnobPosition(ctx_.runState.OutputVolume);
    if (k.led != q) {
        k.led = q;
        Redraw(0, live::kVolKnob);
    }
}

void SkinPanel::Levels(uintptr_t levels, intptr_t which) {
    if (current_ != 0)
        return;
    if (ctx_.features.audio->IsCapturing()) {
        // The start time and the combined capture and playout time are taken once, at the first
        // level message of a capture. They are cleared when capture stops, so the next capture
        // records them again.
        if (audio_started_ms_ == 0) {
            audio_started_ms_ = NowMs();
            busy_at_start_us_ = ctx_.captureMicros + ctx_.playoutMicros;
        }
    } else {
        audio_started_ms_ = 0;
    }
    // clock_, when set, supplies the time instead of the steady clock.
    const int64_t now = clock_ ? clock_() : NowMs();
    // The battery text is looked at once a second and drawn only when it changed.
    if (ctx_.settings.ShowBattery && now - battery_checked_ms_ >= 1000) {
        battery_checked_ms_ = now;
        RefreshBattery();
    }
    // Each level message stands for one buffer of the running audio: the time displays count.
    RefreshTimes();
    const LevelTarget target = LevelTargetOf(which);
    // A reset message clears the first pair of meters and carries no levels to decode.
    if (target == LevelTarget::kResetFirstPair) {
        for (int i = 0; i < 2; ++i) {
            meters_[static_cast<size_t>(i)]->Reset();
            Dirty(meter_rects_[static_cast<size_t>(i)]);
        }
        return;
    }
    const LevelPair pair = DecodeLevels(levels);
    // Any target other than the first pair drives meters 2 and 3.
    const int first = target == LevelTarget::kFirstPair ? 0 : 2;
    const int values[2] = {pair.left, pair.right};
    for (int i = 0; i < 2; ++i) {
        MeterBar& bar = *meters_[static_cast<size_t>(first + i)];
        const PixelSpan span = bar.Update(values[i], now);
        // Update returns the pixel columns whose lit state changed, and only those are repainted.
        // Example: a span of 40 to 55 repaints a 15-pixel-wide strip starting 40 pixels into the
        // meter.
        if (span.Empty())
            continue;
        const QRect& r = meter_rects_[static_cast<size_t>(first + i)];
        Dirty(QRect(r.x() + span.begin, r.y(), span.end - span.begin, r.height()));
    }
}

void SkinPanel::LiveValue(intptr_t) {
    // WM_APP_LIVE_VALUE: the window procedure has given the message's text to the status model.
    if (const monitor::StatusModel* status = ctx_.features.monitor->StatusList())
        StatusText(status->text());
}

void SkinPanel::StatusText(const std::string& text) {
    // The status line is shown only in server view.
    if (!created_ || !ctx_.settings.ServerView)
        return;
    SetText(0, live::kStatusText, text);
}

void SkinPanel::StepConnecting() {
    if (!created_)
        return;
    // Each call flips between the left and right half, so repeated calls make the connect button
    // alternate halves.
    step_left_ = !step_left_;
    SetConnectLook(step_left_ ? ConnectLook::kLeftHalf : ConnectLook::kRightHalf);
}

void SkinPanel::BlinkTransmit() {
    if (!created_)
        return;
    // Each call inverts the Transmit button's lit state.
    SetLit(0, live::kTransmit, !At(0, live::kTransmit).lit);
}

void SkinPanel::PlayLoadedFile() {
    // WM_APP_PLAY_LOADED_FILE: as a press of Play.
    if (created_)
        PlaySwitch(true);
}

// ---------------------------------------------------------------- painting

FittedText FitText(const QFont& font, const QPaintDevice* device, const QString& text, int width) {
    // The skin's boxes were made for a narrower face than most here: the fixed texts ("Available
    // memory in MByte", the version line) fit when drawn a little narrower; a long station or
    // file name is cut.
    constexpr int kNarrowest = QFont::Condensed;
    // The loop narrows the stretch until the text fits. Example: a text 120 wide in a box 100 wide
    // at stretch 100 gives floor(100 * 100 / 120) = 83. The min with stretch - 1 makes every step
    // narrower, and Condensed is the lower limit.
    FittedText fitted{font, text};
    QFontMetricsF fm(font, device);
    // A narrower stretch may pick a condensed face, which is not in proportion: a few steps.
    int stretch = 100;
    for (int step = 0; step < 4 && stretch > kNarrowest; ++step) {
        const qreal wide = fm.horizontalAdvance(text);
        // A text that already fits, or an empty one, stops the loop at once.
        if (wide <= width || wide <= 0)
            break;
        stretch =
            std::max(kNarrowest,
                     std::min(stretch - 1, static_cast<int>(std::floor(stretch * width / wide))));
        fitted.font.setStretch(stretch);
        fm = QFontMetricsF(fitted.font, device);
    }
    // Whatever still overflows after the steps is cut at the right with an ellipsis.
    fitted.text = fm.elidedText(text, Qt::ElideRight, width);
    return fitted;
}

void SkinPanel::PaintLayer(QPainter& p, int bitmap, const QRect& clip) const {
    const QPixmap& pix = images_.Get(bitmap);
    if (pix.isNull() || clip.isEmpty())
        return;
    // The whole picture is drawn under a clip, so a pixel looks the same whichever update
    // paints it, at any scale.
    p.save();
    // IntersectClip keeps the paint event's own clip, so the picture never spills past the dirty
    // area either.
    p.setClipRect(clip, Qt::IntersectClip);
    p.drawPixmap(0, 0, pix);
    p.restore();
}

void SkinPanel::PaintSlot(QPainter& p, const Screen& sc, const Slot& s, const QRect& dirty) const {
    switch (s.kind) {
        case SlotKind::kButton:
            // On the live screen, the connect button is drawn from connect_look_. Unlit draws
            // nothing, a half look paints the left or right half of the active picture, and lit
            // paints the whole button.
            if (&s == &screens_[0].widgets[live::kConnect] && sc.index == 0) {
                QRect r = s.rect;
                if (connect_look_ == ConnectLook::kUnlit)
                    return;
                if (connect_look_ == ConnectLook::kLeftHalf)
                    r.setWidth(r.width() / 2);
                else if (connect_look_ == ConnectLook::kRightHalf)
                    r.setLeft(r.left() + r.width() / 2);
                PaintLayer(p, sc.active, r & dirty);
            } else if (s.lit) {
                PaintLayer(p, sc.active, s.rect & dirty);
            }
            return;
        case SlotKind::kText:
        case SlotKind::kClickText:
        case SlotKind::kTime: {
            // A zero-width name is hidden (it stands in the window title instead).
            if (s.hidden || s.text.empty() || s.rect.isEmpty())
                return;
            // The text colour comes from the skin; big_font slots use the 20 font, all others the
            // 14 font.
            const Rgb c = skin_.colors.text;
            p.setPen(QColor(c.r, c.g, c.b));
            // drawText clips what still reaches out (a glyph's overhang, the rounding at a
            // fractional scale).
            const FittedText fitted = FitText(s.big_font ? font20_ : font14_, p.device(),
                                              QString::fromStdString(s.text), s.rect.width());
            p.setFont(fitted.font);
            p.drawText(s.rect, kTextFlags | s.align, fitted.text);
            return;
        }
        case SlotKind::kLed:
            // Any other state draws nothing, leaving the background picture visible.
            if (s.led == 1 || s.led == 2)
                p.drawPixmap(s.rect.topLeft(), images_.Get(s.led == 1 ? s.bitmap1 : s.bitmap2));
            return;
        case SlotKind::kMeter: {
            const MeterBar* bar = Meter(s.index);
            if (!bar)
                return;
            const QRect area = s.rect & dirty;
            if (area.isEmpty())
                return;
            // from and to are columns inside the meter, with to one past the last dirty column.
            // Each run of lit columns is painted as one strip of the active picture. Example: lit
            // columns 0 to 29 and dirty columns 20 to 39 give one strip of 10 columns.
            const int from = area.left() - s.rect.left();
            const int to = area.right() + 1 - s.rect.left();
            int x = from;
            while (x < to) {
                if (!bar->Lit(x)) {
                    ++x;
                    continue;
                }
                const int begin = x;
                while (x < to && bar->Lit(x)) ++x;
                PaintLayer(p, sc.active,
                           QRect(s.rect.left() + begin, s.rect.top(), x - begin, s.rect.height()));
            }
            return;
        }
        case SlotKind::kKnob: {
            p.drawPixmap(s.rect.topLeft(), images_.Get(s.bitmap1));
            // The pointer starts at the middle point from the layout (the gain knob's for index 0,
            // the volume knob's otherwise), and its end comes from the position held in led.
            const Rect& middle =
                skin_.layout[s.index == 0 ? Element::kGainKnobMiddle : Element::kVolKnobMiddle];
            const Point centre{s.rect.left() + middle.x, s.rect.top() + middle.y};
            const Point end = KnobPointerEnd(centre, s.led);
            p.setPen(QPen(Qt::black, 2));
            p.drawLine(centre.x, centre.y, end.x, end.y);
            return;
        }
        case SlotKind::kMenuIcon:
            p.drawPixmap(s.rect.topLeft(), images_.MenuIcon());
            return;
        case SlotKind::kWipe:
            // The wipe paints the normal, unlit picture over the top wipe_rows_ rows, so the lit
            // Play button darkens from the top down.
            if (wipe_rows_ > 0 && screens_[0].widgets[live::kPlay].lit)
                PaintLayer(p, sc.normal,
                           QRect(s.rect.x(), s.rect.y(), s.rect.width(), wipe_rows_) & dirty);
            return;
        default:
            return;
    }
}

void SkinPanel::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect dirty = event->rect();
    // Black is filled first, so any area the background picture does not cover, or a missing
    // picture, shows black.
    p.fillRect(dirty, Qt::black);
    if (!created_ || current_ < 0)
        return;
    const Screen& sc = screens_[static_cast<size_t>(current_)];
    PaintLayer(p, sc.normal, dirty);
    for (const Slot& s : sc.widgets) {
        if (s.kind == SlotKind::kEmpty)
            continue;
        // Slots are tested against painted, not rect, so margins such as a knob's are repainted
        // too.
        if (s.painted.intersects(dirty))
            PaintSlot(p, sc, s, dirty);
    }
}

}  // namespace tavo::ui
