#pragma once
// User notices: the message boxes of the program. The headless codec prints them on stderr;
// the window installs a sink that shows a real box.
#include <string>

namespace tavo {

enum class NoticeIcon { kInformation, kStop };

class NoticeSink {
  public:
    virtual ~NoticeSink() = default;
    // Blocks until the user has closed the box where there is a user to close it.
    virtual void ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon) = 0;
};

// Installs the sink used by every box of the process; nullptr restores the stderr sink.
// Called at start-up before other threads run.
void SetNoticeSink(NoticeSink* sink);
NoticeSink& CurrentNoticeSink();

// A message box for texts that no other rule logs: the log gets "caption: text" first, so a
// headless run keeps every notice in its log.
void ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon);

}  // namespace tavo
