// "SIP": the account the codec registers with.
#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"

namespace tavo::setup {
namespace {

Controls Fill(PageState& state) {
    const Settings& s = state.settings;
    Controls c;
    c.push_back(Edit("sipUser", "User", s.SipUser));
    c.push_back(Edit("sipPassword", "Password", s.SipPassword));
    // The password flag marks the edit so it hides its text.
    c.back().password = true;
    c.push_back(Edit("sipServer", "Server", s.SipServer));
    c.push_back(Check("playOnAutoAnswer", "Play loaded file in return stream at SIP auto answer",
                      s.PlayFileOnAutoAnswer));
    return c;
}

// Plain text and a check are never refused, so this always returns true and leaves `message`
// untouched.
bool ReadBack(PageState& state, const Controls& c, std::string&) {
    Settings& s = state.settings;
    ReadText(c, "sipUser", s.SipUser);
    ReadText(c, "sipPassword", s.SipPassword);
    ReadText(c, "sipServer", s.SipServer);
    ReadCheck(c, "playOnAutoAnswer", s.PlayFileOnAutoAnswer);
    return true;
}

}  // namespace

// There is no change handler and no button action.
const PageRoom kSipPage = {"SIP", Fill, ReadBack, nullptr, nullptr};

}  // namespace tavo::setup
