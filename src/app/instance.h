#pragma once
// One codec per user and configuration: the control socket stands for the main window, so a
// later start finds an earlier one, brings it forward or closes it.
#include "app/app_context.h"

namespace tavo {

constexpr char kClassName[] = "TavoStudio";
constexpr char kSetupClassName[] = "TavoStudioSetup";

// Asks a running configuration program to close.
void CloseSetupProgram();

// Picks the class name and deals with an earlier instance. False when this start must end
// (an earlier instance was brought forward instead).
bool ApplyInstanceRule(AppContext& ctx);

// Takes the class name's control socket; messages from other programs of this user are
// posted to the loop. Only the external commands, close, bring-forward and the private control
// requests are accepted.
bool ListenAsInstance(AppContext& ctx);

// The reply of the control socket to one message (exposed for tests).
platform::ControlMessage HandleControlMessage(AppContext& ctx, const platform::ControlMessage& m);

}  // namespace tavo
