// Registration of the account with its registrar.
#include "core/log.h"
#include "sip/agent_private.h"

namespace tavo::sip {

// Registers the account with its registrar. StartRegistration runs under the library's lock: it
// releases any earlier registration, picks the endpoint facing the target host and starts a
// library registration whose answers reach RegisterHandler and whose challenges are answered by
// Credentials through AuthHandler. Register initialises the stack first, then starts only when a
// REGISTER was sent before or an account user is set.
int NacipAgent::StartRegistration() {
    ReLock lock;
    Log("Int register");
    if (registration_) {
        mem_deref(registration_);
        registration_ = nullptr;
    }
    // No endpoint means there is no stack to send from.
    registerEndpoint_ = EndpointFacing(target_.host);
    if (!registerEndpoint_) {
        Log("could not start registration");
        return -1;
    }
    // The library answers digest challenges with the credentials of AuthHandler.
    const int err = sipreg_register(
        &registration_, registerEndpoint_->stack, registrarUri_.c_str(), accountFrom_.c_str(),
        nullptr, accountFrom_.c_str(), kRegisterExpiry, config_.user.c_str(), nullptr, 0, 0,
        AuthHandler, this, false, RegisterHandler, this, nullptr, "%s", kRegisterAllow);
    Log("register build");
    if (err != 0) {
        registration_ = nullptr;
        Log("could not start registration");
        return -1;
    }
    registerSent_ = true;
    // kRegistering lets HandleEvent retry a failed answer and log the first success.
    registrationState_ = RegistrationState::kRegistering;
    return 0;
}

int NacipAgent::Register() {
    if (Initialise() != 0)
        return -1;
    if (registerSent_) {
        // A fresh REGISTER for the same account.
        return StartRegistration();
    }
    // Without a user nothing registers; success is still returned.
    if (!config_.user.empty())
        return StartRegistration();
    return 0;
}

int NacipAgent::Credentials(char** user, char** password) {
    int err = str_dup(user, config_.user.c_str());
    // Errors are OR-ed: nonzero when either copy failed.
    err |= str_dup(password, config_.password.c_str());
    return err;
}

}  // namespace tavo::sip
