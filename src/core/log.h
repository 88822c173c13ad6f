#pragma once
// The plain text log: "<tick> <message>" lines, CR LF ends, level filter before formatting.
#include <string>

namespace tavo {

// Where the log goes and which levels pass. One per process: every thread writes to it.
class LogConfig {
  public:
    static void SetPath(const std::string& path);
    static std::string Path();
    static void SetLevel(int level);
    static int Level();
    // True when a message of this level is written (LogLevel not 0, and at least the level
    // for levels above 1).
    static bool Enabled(int level);
};

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LogAt(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void LogWide(const wchar_t* fmt, ...);
void LogWideAt(int level, const wchar_t* fmt, ...);
// Writes one already formatted line at level 1 (texts that may hold '%').
void LogText(const std::string& text);

// Deletes the file at the log path; a missing file is no error.
void DeleteLog();

// Error box for a failed system call: text, the error number and the system's text for it.
// The one-argument form takes errno; the internet error codes 12000-12175 of the HTTP layer
// are passed explicitly.
void ShowSystemError(const std::string& text);
void ShowSystemError(const std::string& text, int errorCode);
// Builds the box text of ShowSystemError without showing it.
std::string SystemErrorText(const std::string& text, int errorCode);
// Plain error box, logged as "ERROR\t<text>".
void ShowError(const std::string& text);

}  // namespace tavo
