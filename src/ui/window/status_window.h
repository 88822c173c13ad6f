#pragma once
// The status list: 15 rows of "Type" and "Status" in a window of its own below the main window.
// It draws what the monitor's status model holds and follows its shown state.
#include <QTableWidget>
#include <functional>

namespace tavo::monitor {
class StatusModel;
}

namespace tavo::ui {

class StatusWindow : public QTableWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 340;

    // A tool window owned by `owner`; it listens to `model` until destroyed.
    StatusWindow(monitor::StatusModel& model, QWidget* owner);
    ~StatusWindow() override;

    // Called with the model's shown state whenever it changes.
    void SetShownListener(std::function<void(bool)> listener) { onShown_ = std::move(listener); }
    // At creation: at the owner's left + dx and bottom + dy, as wide as the owner.
    void PlaceBelow(const QRect& ownerFrame, int dx, int dy);
    // When the owner moves or changes size: top left at its bottom left, size kept.
    void Follow(const QRect& ownerFrame);

  private:
    void SetStatus(int row, const std::string& status);
    void ShowModel(bool shown);

    monitor::StatusModel& model_;
    std::function<void(bool)> onShown_;
};

}  // namespace tavo::ui
