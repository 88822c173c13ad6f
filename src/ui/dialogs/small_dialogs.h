#pragma once
// The two small modal dialogs: input options (151, the equaliser profile) and the name of the
// live event (110).
#include <QDialog>
#include <string>

class QComboBox;
class QLineEdit;

namespace tavo {
struct Settings;
}

namespace tavo::ui {

class InputOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kId = 151;
    explicit InputOptionsDialog(const Settings& settings, QWidget* parent);
    // The box's text as UTF-8.
    std::string text() const;

  private:
    QComboBox* box_ = nullptr;
};

class EventNameDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kId = 110;
    EventNameDialog(const std::string& name, QWidget* parent);
    // The edit's text under the field's rule (see EventNameFromEdit).
    std::string name() const;

  private:
    QLineEdit* edit_ = nullptr;
};

}  // namespace tavo::ui
