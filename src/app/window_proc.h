#pragma once
#include "app/app_context.h"

namespace tavo {

// The main window procedure: routes every message and command to the subsystem that owns it.
void WindowProc(AppContext& ctx, const platform::Message& m);

// WM_CLOSE: closing status, run state saved, project closed, position written, quit posted.
void OnClose(AppContext& ctx);
// WM_DESTROY: capture and playout stopped, screens destroyed, the window forgotten.
void OnDestroy(AppContext& ctx);

// The steps that make a transmitting station send again after a format change or an
// external connect command.
void TransmitAgain(AppContext& ctx);

// Box text of a line-state message; empty for codes without a box.
std::string LineStateText(uintptr_t code, intptr_t port, const std::string& netInterface);

// Starts the other program of the pair with the settings file as its parameter.
void StartSetupProgram(AppContext& ctx);

}  // namespace tavo
