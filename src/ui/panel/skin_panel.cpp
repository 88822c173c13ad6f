/*
 * Builds and runs the panel's two screens from the skin. LoadSkin reads the layout and pictures
 * for a client size. CreateScreens fills screen 0 (live) and screen 1 (information) with slots
 * whose kind, rectangle, pictures and press or release callbacks come from the layout and the
 * settings, then makes the live screen current. ShowScreen moves between the two screens, and
 * leaving the live screen stops capture, transmission and the connection through the context's
 * features. DestroyScreens empties the slots, meters and pictures and marks the skin unloaded, so
 * the next CreateScreens reads the skin again.
 */
#include "ui/panel/skin_panel.h"

#include <QPointer>

#include "app/app_context.h"
#include "core/log.h"
#include "core/text.h"
#include "ui/art/skin_art.h"
#include "ui/model/dialog_service.h"

namespace tavo::ui {

namespace {

// Fixed areas that "pos.txt" does not move.
const QRect kMenuIconRect(0, 0, 16, 32);
const QRect kInfoAreaRect(160, 0, 80, 30);

// Negative widths or heights from the layout become zero, giving an empty rectangle instead of an
// inverted one: a Rect of x 10, y 5, w -3, h 8 gives QRect(10, 5, 0, 8).
QRect ToQRect(const Rect& r) {
    return QRect(r.x, r.y, std::max(r.w, 0), std::max(r.h, 0));
}

}  // namespace

SkinPanel::SkinPanel(AppContext& ctx, DialogService& dialogs, QWidget* parent)
    : QWidget(parent), ctx_(ctx), dialogs_(dialogs) {
    // The width is fixed in skin pixels. Strong focus lets both tab and click bring keys here.
    // Opaque paint tells Qt the panel covers every pixel itself, so Qt does not erase the
    // background first.
    setFixedWidth(kClientWidth);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // No face name: the default face at the pixel heights of the skin.
    font14_.setPixelSize(14);
    font20_.setPixelSize(20);
    font16_.setPixelSize(16);
    font26_.setPixelSize(26);
    font26_.setBold(true);
    // A notice that goes ends any press it interrupted; the confirmation's own timer ends the
    // pending confirmation as the guard's timer does.
    dialogs_.SetNoticeClosedHandler([self = QPointer<SkinPanel>(this)](int notice, bool timed_out) {
        // The dialog service can call this after the panel is gone; the guarded pointer is then
        // null and the notice is ignored.
        if (!self)
            return;
        // Only the guard's own notice, closed by its timeout while a confirmation is still
        // pending, expires the guard, and the guard's loop timer is killed with it.
        if (notice == guard::kNoticeId && timed_out && self->guard_.Pending() != guard::kNone) {
            self->guard_.Expire();
            self->ctx_.loop.KillTimer(guard::kTimerId);
        }
        self->Release(QPoint(0, 0));
    });
    // Whatever changed what the live screen shows, the panel draws it from the snapshots.
    ctx_.displayChanges.Listen(this, [this] { Refresh(); });
}

SkinPanel::~SkinPanel() {
    // Without this, the next display-change mark would call Refresh on a destroyed panel.
    ctx_.displayChanges.Forget(this);
    // The guard's timer may not call back into a panel that is gone. (The dialog service may be
    // gone already; its handler holds a guarded pointer instead.)
    ctx_.loop.KillTimer(guard::kTimerId);
}

QSize SkinPanel::sizeHint() const {
    // The tallest client height. ApplyGeometry in the window sets the actual limits.
    return QSize(kClientWidth, kClientMaxHeight);
}

// ---------------------------------------------------------------- skin and screens

void SkinPanel::LoadSkin(int client_w, int client_h) {
    Log("Clientrect=%d,%d,%d,%d", 0, client_h, 0, client_w);
    // Gathers the settings and client size that ui::LoadSkin needs to pick and lay out the skin.
    SkinChoice choice;
    choice.server_view = ctx_.settings.ServerView != 0;
    choice.server_view_folder = ctx_.settings.ServerViewFolder;
    choice.profile_as_title = ctx_.settings.ProfileAsTitle != 0;
    choice.client_w = client_w;
    choice.client_h = client_h;
    skin_ = ui::LoadSkin(ctx_.paths.programFolder, choice);
    InitSkinArt();
    // The built-in 2x images are used only when the device pixel ratio exceeds 1.0: a ratio of
    // 1.25 counts, exactly 1.0 does not.
    images_.Load(skin_, source_, devicePixelRatioF() > 1.0);
    // Set only after the images are in. CreateScreens tests it so the skin is not read twice, and
    // DestroyScreens clears it.
    skin_loaded_ = true;
    // The text notice covers the panel's width and the event name's height.
    dialogs_.SetNoticeArea(skin_.layout[Element::kMainWindow].w,
                           skin_.layout[Element::kEventName].h);
}

void SkinPanel::CreateScreens() {
    // With no earlier LoadSkin, the skin is read for the context's saved window size.
    if (!skin_loaded_)
        LoadSkin(ctx_.geometry.width, ctx_.geometry.height);
    // Old meters go before BuildLive emplaces four new ones, sized from the current layout.
    for (auto& m : meters_) m.reset();
    BuildLive();
    BuildInfo();
    created_ = true;
    // No screen is current until ActivateLive sets 0 and emits screenShown(0).
    current_ = -1;
    Log("Show window: %d", 0);
    ActivateLive();
}

void SkinPanel::DestroyScreens() {
    if (!created_)
        return;
    // Only the live screen has something to end; it stops capture, transmission and the connection
    // before its slots are dropped.
    if (current_ == 0)
        DeactivateLive();
    current_ = -1;
    created_ = false;
    // Clearing the vectors also drops every slot's press and release callback.
    for (Screen& s : screens_) s.widgets.clear();
    for (auto& m : meters_) m.reset();
    images_.Clear();
    skin_loaded_ = false;
    // Repaints the panel with no slots and no pictures.
    update();
}

void SkinPanel::BuildLive() {
    const SkinLayout& l = skin_.layout;
    const Settings& s = ctx_.settings;
    Screen& sc = screens_[0];
    sc.index = 0;
    // Bitmap numbers of this screen's normal and active backgrounds.
    sc.normal = 492;
    sc.active = 493;
    // Every slot starts as kEmpty. Slots the settings leave out (record, knobs, menu icon, FIFO)
    // and any index nothing assigns stay empty.
    sc.widgets.assign(live::kSlotCount, Slot{});
    // Returns the slot, so callers can set its text, callback or flags afterwards.
    const auto text = [&](int slot, Element e, SlotKind kind, int align) -> Slot& {
        Slot& t = At(0, slot);
        t.kind = kind;
        t.rect = ToQRect(l[e]);
        t.align = align;
        return t;
    };
    const auto button = [&](int slot, Element e, std::function<void(bool)> press) {
        Slot& b = At(0, slot);
        b.kind = SlotKind::kButton;
        b.rect = ToQRect(l[e]);
        b.press = std::move(press);
    };

    text(live::kEventName, Element::kEventName, SlotKind::kClickText, Qt::AlignHCenter).release =
        [this] { EventNameAction(); };
    Slot& play_name =
        text(live::kPlayName, Element::kPlayName, SlotKind::kClickText, Qt::AlignHCenter);
    play_name.text = "No file loaded.";
    play_name.release = [this] { ClipChoice(); };
    button(live::kPlay, Element::kPlay, [this](bool on) { PlaySwitch(on); });
    button(live::kTransmit, Element::kTransmit, [this](bool on) { TransmitSwitch(on, true); });
    // The record button exists only with a nonzero RecordFormat; the record-name text below is
    // placed either way.
    if (s.RecordFormat != 0)
        button(live::kRecord, Element::kRecord, [this](bool on) { RecordSwitch(on); });
    text(live::kRecordName, Element::kRecordName, SlotKind::kText, Qt::AlignHCenter);

    // Meter pairs: each bar half the element's thickness, the second below the first.
    const Element pairs[2] = {Element::kVu, Element::kVuIn};
    // Each pair's element gives two horizontal bars. For x 10, y 40, w 8, h 100, thick is 4: bar 0
    // covers y 40 to 43 and bar 1 covers y 44 to 47, each 100 plus the clip zone long. Slots 6 to
    // 9 hold meter indices 0 to 3.
    for (int pair = 0; pair < 2; ++pair) {
        const Rect& r = l[pairs[pair]];
        const int thick = std::max(r.w / 2, 0);
        for (int bar = 0; bar < 2; ++bar) {
            const int index = pair * 2 + bar;
            Slot& m = At(0, live::kMeter1L + index);
            m.kind = SlotKind::kMeter;
            m.index = index;
            meter_rects_[static_cast<size_t>(index)] =
                QRect(r.x, r.y + bar * thick, std::max(r.h, 0) + MeterBar::kClipZone, thick);
            m.rect = meter_rects_[static_cast<size_t>(index)];
            // The bar's length is the element's height, clamped at zero, so it matches the
            // rectangle before the clip zone.
            meters_[static_cast<size_t>(index)].emplace(std::max(r.h, 0));
        }
    }

    button(live::kConnect, Element::kConnectStatus, [this](bool on) { ConnectSwitch(on, true); });
    text(live::kRecTime, Element::kRecTime, SlotKind::kTime, Qt::AlignHCenter).text = "00m:00s";
    Slot& play_time = text(live::kPlayTime, Element::kPlayTime, SlotKind::kTime, Qt::AlignLeft);
    play_time.big_font = true;
    play_time.hidden = true;
    play_time.text = "00:00";
    text(live::kMaxTime, Element::kMaxTime, SlotKind::kText, Qt::AlignLeft);
    text(live::kBattery, Element::kBattery, SlotKind::kText, Qt::AlignRight);
    // Knob index 0 is gain and 1 is volume, drawn with bitmaps 497 and 498. Each knob and its text
    // appear only with their setting.
    if (s.DigitalGainKnob) {
        text(live::kGainTxt, Element::kGainTxt, SlotKind::kText, Qt::AlignRight);
        Slot& k = At(0, live::kGainKnob);
        k.kind = SlotKind::kKnob;
        k.rect = ToQRect(l[Element::kGainKnob]);
        k.index = 0;
        k.bitmap1 = 497;
        k.led = -1;
    }
    if (s.OutputVolumeKnob) {
        text(live::kVolTxt, Element::kVolTxt, SlotKind::kText, Qt::AlignRight);
        Slot& k = At(0, live::kVolKnob);
        k.kind = SlotKind::kKnob;
        k.rect = ToQRect(l[Element::kVolKnob]);
        k.index = 1;
        k.bitmap1 = 498;
        k.led = -1;
    }
    Slot& led = At(0, live::kInputLed);
    led.kind = SlotKind::kLed;
    led.rect = ToQRect(l[Element::kInputLed]);
    led.bitmap1 = 494;
    led.bitmap2 = 495;
    Slot& wipe = At(0, live::kWipe);
    wipe.kind = SlotKind::kWipe;
    // The wipe shares the Play button's rectangle; it covers rows of the lit button with the
    // background again.
    wipe.rect = ToQRect(l[Element::kPlay]);
    if (s.HideMenuBar) {
        Slot& menu = At(0, live::kMenuIcon);
        menu.kind = SlotKind::kMenuIcon;
        menu.rect = kMenuIconRect;
    }
    // With server view, the info slot is the status-window button and a status text is shown.
    // Otherwise it is a fixed click area that opens the information screen, and only while not
    // connected.
    if (s.ServerView) {
        button(live::kInfo, Element::kInfoKnob, [this](bool on) { StatusWindowSwitch(on); });
        text(live::kStatusText, Element::kStatusText, SlotKind::kText, Qt::AlignLeft).text =
            "no info";
    } else {
        Slot& area = At(0, live::kInfo);
        area.kind = SlotKind::kClickArea;
        area.rect = kInfoAreaRect;
        area.release = [this] {
            if (!Connected())
                ShowScreen(1);
        };
    }
    if (s.FifoOn) {
        const Element fifo[3] = {Element::kFifo1, Element::kFifo2, Element::kFifo3};
        // Click area i and LED i share a rectangle. LED i switches between bitmaps 499+2i and
        // 500+2i, so i = 2 uses 503 and 504.
        for (int i = 0; i < 3; ++i) {
            Slot& area = At(0, live::kFifoClick1 + i);
            area.kind = SlotKind::kClickArea;
            area.rect = ToQRect(l[fifo[i]]);
            area.release = [this, i] { FifoClick(i); };
            Slot& ind = At(0, live::kFifoLed1 + i);
            ind.kind = SlotKind::kLed;
            ind.rect = area.rect;
            ind.bitmap1 = 499 + 2 * i;
            ind.bitmap2 = 500 + 2 * i;
            ind.led = 1;
        }
    }
    // The menu icon's release point is where the menu opens.
    if (s.HideMenuBar)
        At(0, live::kMenuIcon).release = [] {};
    // Runs last, once every slot of screen 0 has its kind and rectangle.
    ReachAll(0);
}

void SkinPanel::BuildInfo() {
    const SkinLayout& l = skin_.layout;
    Screen& sc = screens_[1];
    sc.index = 1;
    sc.normal = 490;
    sc.active = 491;
    sc.widgets.assign(info::kSlotCount, Slot{});
    const auto page_button = [&](int slot, Element e) {
        Slot& b = At(1, slot);
        b.kind = SlotKind::kButton;
        b.rect = ToQRect(l[e]);
        // Both page buttons flip the same page, whatever state the press asks for.
        b.press = [this](bool) { SwitchPage(); };
    };
    page_button(info::kADevice, Element::kADevice);
    page_button(info::kAProject, Element::kAProject);
    Slot& title = At(1, info::kAName);
    title.kind = SlotKind::kText;
    title.rect = ToQRect(l[Element::kAName]);
    const QRect row0 = ToQRect(l[Element::kAWindowText]);
    // Each of kInfoRows rows has a left-aligned and a right-aligned text, 14 pixels below the row
    // above, starting at the AWindowText rectangle. Row i, side s is slot kFirstRow + 2i + s, so
    // row 2's right text is slot 8.
    for (int i = 0; i < kInfoRows; ++i) {
        for (int side = 0; side < 2; ++side) {
            Slot& t = At(1, info::kFirstRow + 2 * i + side);
            t.kind = SlotKind::kText;
            t.rect = row0.translated(0, 14 * i);
            t.align = side == 0 ? Qt::AlignLeft : Qt::AlignRight;
        }
    }
    Slot& version = At(1, info::kAText);
    version.kind = SlotKind::kText;
    version.rect = ToQRect(l[Element::kAText]);
    version.text = Format("Tavo Studio v%d.%d.%d", 4, 6, 22) + ", Linux";
    if (ctx_.settings.HideMenuBar) {
        Slot& menu = At(1, info::kMenuIcon);
        menu.kind = SlotKind::kMenuIcon;
        menu.rect = kMenuIconRect;
        menu.release = [] {};
    }
    Slot& back = At(1, info::kBack);
    back.kind = SlotKind::kClickArea;
    // The same fixed area that opens this screen from the live one (without server view) leads
    // back to it.
    back.rect = kInfoAreaRect;
    back.release = [this] { ShowScreen(0); };
    ReachAll(1);
}

void SkinPanel::ShowScreen(int screen) {
    // Ignored before CreateScreens and for any number other than 0 or 1.
    if (!created_ || screen < 0 || screen > 1)
        return;
    Log("Show window: %d", screen);
    // Asking for the current screen only emits the signal again, so the window's check marks are
    // right without reactivating anything.
    if (screen == current_) {
        emit screenShown(screen);
        return;
    }
    // Leaving the live screen always ends its capture and links before the other screen is
    // activated.
    if (current_ == 0)
        DeactivateLive();
    if (screen == 0)
        ActivateLive();
    else
        ActivateInfo();
}

void SkinPanel::ActivateLive() {
    current_ = 0;
    emit screenShown(0);
    Slot& play_time = At(0, live::kPlayTime);
    play_time.text = "00:00";
    // Meters that were built start again from zero.
    for (auto& m : meters_)
        if (m)
            m->Reset();
    battery_shown_ = -1;
    // The first FIFO indicator starts on picture 2, the other two on picture 1.
    if (ctx_.settings.FifoOn) {
        At(0, live::kFifoLed1).led = 2;
        At(0, live::kFifoLed1 + 1).led = 1;
        At(0, live::kFifoLed1 + 2).led = 1;
    }
    Refresh();
    RefreshBattery();
    RefreshMaxTime();
    update();
}

void SkinPanel::DeactivateLive() {
    AudioEngine& audio = *ctx_.features.audio;
    LiveControl& live = *ctx_.features.live;
    // Leaving the live screen ends what it runs: no switch stays on behind the other screen.
    current_ = -1;
    if (audio.IsCapturing())
        audio.StopCaptureAndPlayout();
    if (live.IsTransmitting())
        live.TransmitOff();
    if (live.IsConnected())
        live.ConnectOff();
}

void SkinPanel::ActivateInfo() {
    current_ = 1;
    Log("show window");
    emit screenShown(1);
    // Fills the rows for whichever page project_page_ selects before the repaint.
    FillPage();
    update();
}

void SkinPanel::SetTitle(const std::string& title) {
    emit titleChanged(QString::fromStdString(title));
    // A station was applied: its event name goes with the title.
    ctx_.displayChanges.Mark();
}

}  // namespace tavo::ui
