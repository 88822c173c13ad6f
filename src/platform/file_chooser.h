#pragma once
// The open and save file dialogs behind a plain interface: the recording code asks for a path
// without knowing whether a window, a test or nobody (headless) answers.
#include <optional>
#include <string>

namespace tavo::platform {

struct FileChoice {
    std::string title;
    // Name filter as shown, e.g. "Wave files (*.wav)"; empty for all files.
    std::string filter;
    std::string folder;       // where the dialog starts
    std::string defaultName;  // proposed file name
    bool save = false;        // a save dialog (asks before replacing an existing file)
};

class FileChooser {
  public:
    virtual ~FileChooser() = default;
    // The chosen path, or nullopt when cancelled.
    virtual std::optional<std::string> Choose(const FileChoice& choice) = 0;
};

}  // namespace tavo::platform
