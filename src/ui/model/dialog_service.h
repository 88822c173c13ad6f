#pragma once
// The window's dialogs and notices behind a plain interface, so the panel, the window and the
// tests reach them without knowing how they are drawn.
#include <functional>
#include <string>

namespace tavo::ui {

class ClipSource;

class DialogService {
  public:
    virtual ~DialogService() = default;
    // Station chooser: the chosen station, or -1 when cancelled.
    virtual int ChooseStation() = 0;
    // Clip chooser: the chosen clip, or -1 when none was chosen.
    virtual int ChooseClip() = 0;
    virtual void ChooseAudioIo() = 0;
    virtual void InputOptions() = 0;
    // Name of the live event; false when cancelled (the name is then unchanged).
    virtual bool NameLiveEvent(std::string& name) = 0;
    // The button guard's confirmation notice (modeless).
    virtual void OpenConfirmation(int code) = 0;
    virtual void CloseConfirmation() = 0;
    // Short text notice (modeless, closes itself).
    virtual void TextNotice(const std::string& text) = 0;

    // The takes the clip chooser offers (nullptr: none). The source must outlive the service.
    virtual void SetClipSource(ClipSource* source) {}
    // Size of the text notice: the width of the skin's "MainWindow" and the height of its
    // "EventName" element.
    virtual void SetNoticeArea(int width, int height) {}
    // Called when a notice goes (the confirmation or the text notice, by its id), with whether
    // its own timer ended it, so that the window can forget a pending confirmation and release a
    // captured press.
    using NoticeClosedHandler = std::function<void(int notice, bool timedOut)>;
    virtual void SetNoticeClosedHandler(NoticeClosedHandler handler) {}
};

}  // namespace tavo::ui
