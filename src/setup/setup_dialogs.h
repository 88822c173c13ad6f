#pragma once
// What the configuration program asks its user: a file to open or save, and a message to
// read. The window talks only to this interface, so tests answer it.
#include <optional>
#include <string>

#include "platform/file_chooser.h"

namespace tavo::setup {

class SetupDialogs : public platform::FileChooser {
  public:
    virtual void ShowMessage(const std::string& text, const std::string& title, bool error) = 0;
};

// The real dialogs: file dialogs and message boxes of Qt.
class QtSetupDialogs : public SetupDialogs {
  public:
    std::optional<std::string> Choose(const platform::FileChoice& choice) override;
    void ShowMessage(const std::string& text, const std::string& title, bool error) override;
};

}  // namespace tavo::setup
