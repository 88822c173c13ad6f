#pragma once
// The window's dialogs and notices behind a plain interface, so the panel, the window and the
// tests reach them without knowing how they are drawn.
#include <string>

namespace tavo::ui {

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
};

}  // namespace tavo::ui
