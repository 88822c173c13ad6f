#pragma once
// The skinned client area of the codec's window: the live and information screens, their
// widgets, meters and knobs, drawn from the skin.
#include <QWidget>
#include <memory>

namespace tavo {
struct AppContext;
class Screens;
}  // namespace tavo

namespace tavo::ui {

class DialogService;

class SkinPanel : public QWidget {
    Q_OBJECT
  public:
    SkinPanel(AppContext& ctx, DialogService& dialogs, QWidget* parent = nullptr);
    ~SkinPanel() override;

  private:
    AppContext& ctx_;
    DialogService& dialogs_;
};

// The display operations and dialogs of the window, for the application's features.
std::unique_ptr<Screens> MakeWindowScreens(SkinPanel& panel, DialogService& dialogs);

}  // namespace tavo::ui
