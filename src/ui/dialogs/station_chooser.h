#pragma once
// The station chooser (dialog 111): the stations in a two-column list, optionally sorted by
// name or by last use, and an "Update" that downloads the station list file again.
#include <QTimer>
#include <vector>

#include "ui/dialogs/dialog_common.h"
#include "ui/model/station_order.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tavo {
struct AppContext;
}

namespace tavo::ui {

class ImageHeader;
class StationFetchTask;

class StationChooser : public ChooserDialog {
    Q_OBJECT
  public:
    static constexpr int kId = 111;
    // `selected` is the in-out value: the station shown selected, and the chosen one after
    // "Ok". The fetch task outlives the dialog.
    StationChooser(AppContext& ctx, StationFetchTask& fetch, int selected, QWidget* parent);

    int chosen() const { return chosen_; }
    bool updating() const { return updating_; }
    // Ends the dialog even while an update runs (the program is closing).
    void Abandon();

    void done(int result) override;

  private:
    void FillList(int pauseMs);
    void AddRow(const StationRow& row, bool fit);
    void FinishFill();
    void Resort();
    void FitColumns();
    void ShowHeaderImages();
    void ScrollToSelected();
    void OnHeaderClicked(int column);
    void OnSortClicked(bool on);
    void OnUpdateClicked();
    void OnFetched(int result);
    void Accept();

    AppContext& ctx_;
    StationFetchTask& fetch_;
    int selected_;
    int chosen_ = -1;
    bool updating_ = false;
    bool abandoned_ = false;
    QCheckBox* sort_ = nullptr;
    QPushButton* update_ = nullptr;
    QTreeWidget* list_ = nullptr;
    ImageHeader* header_ = nullptr;
    std::vector<QIcon> images_;
    // Rows in the order shown; a visible fill adds them one by one from pending_.
    std::vector<StationRow> shown_;
    std::vector<StationRow> pending_;
    QTimer fillTimer_;
};

}  // namespace tavo::ui
