#pragma once
// The program's own file, starting the other program, and the machine class.
#include <string>
#include <vector>

namespace tavo::platform {

// Absolute path of the running program (from /proc/self/exe); empty when unknown.
std::string ProgramFilePath();

// The folder part of a path, with its trailing '/': "/opt/tavo/bin/tavo-studio" gives
// "/opt/tavo/bin/"; a bare file name gives "".
std::string FolderOf(const std::string& path);

// Starts the program at `path` (no shell, no PATH search) with `args` as argv[1..], in its own
// session, so it lives on after this program ends. False when it could not be started. The
// child is reaped by a small waiting thread, so no zombie is left behind.
bool SpawnProgram(const std::string& path, const std::vector<std::string>& args);

// Machine class of the start-up log: 0, 1 or 2 by operating system generation. Any Linux kernel
// counts as a current system: 2.
int MachineClass();

}  // namespace tavo::platform
