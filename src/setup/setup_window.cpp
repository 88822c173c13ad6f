/*
 * Implements the setup window: a tab bar over a scroll area whose page is rebuilt from the
 * Controls that SetupPages fills for the current tab. Values travel back the same way:
 * ShownControls copies the widgets' state into a copy of those controls, and ReadBackPage,
 * OnChanged or OnPressed hand it to SetupPages, which may ask for a Refill. Each save path reads
 * the page back first, so the settings hold what is shown, and closing any way but Cancel saves. A
 * MessageLoop drained by a Qt timer serves the control socket and close signals.
 */
#include "setup/setup_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/messages.h"
#include "platform/process.h"
#include "setup/model/format_lists.h"
#include "setup/model/log_analysis.h"
#include "setup/model/setup_session.h"
#include "setup/model/station_transfer.h"

namespace tavo::setup {
namespace {

constexpr int kLineStep = 8;          // pixels the page moves per scroll line
constexpr int kLoopPeriodMs = 50;     // how often the control socket is served
constexpr int kTestTimeoutMs = 8000;  // 40 polls of 200 ms, as a connect waits
constexpr char kJackControl[] = "/usr/bin/qjackctl";
constexpr char kCsvFilter[] = "CSV file (*.csv)";

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Text after the last '/', or the whole path when there is none.
std::string FilePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing '/' and is empty without a '/': "/a/b.sup" gives "/a/", and FilePart gives
// "b.sup".
std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

SetupWindow::SetupWindow(Settings& settings, RunState& runState, SettingsPaths paths,
                         PageEnvironment env, SetupDialogs& dialogs)
    : settings_(settings),
      runState_(runState),
      paths_(std::move(paths)),
      dialogs_(dialogs),
      pages_(settings, std::move(env)) {
    // Loaded before the first BuildPage so that the page shows the stored studio.ini values.
    pages_.studio() = LoadStudioOptions(paths_.runStateFile);
    // Core notices go to ShowBox while the window exists; the destructor unhooks it.
    SetNoticeSink(this);
    setObjectName(kSetupClassName);
    std::string title = kSetupTitle;
    // Example: a given settings file "/x/live.sup" gives the title "Tavo Studio setup: live.sup".
    if (paths_.supFileGiven)
        title += ": " + FilePart(paths_.settingsFile);
    setWindowTitle(Q(title));
    setFixedSize(640, 720);
    BuildMenu();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabBar(central);
    // Tabs follow the Page enum order, so a tab index and static_cast<Page> are interchangeable;
    // ShowTab and ImportStations rely on this.
    for (int i = 0; i < kPageCount; ++i) tabs_->addTab(PageTitle(static_cast<Page>(i)));
    scroll_ = new QScrollArea(central);
    scroll_->setObjectName("TavoScrollClass");
    // With setWidgetResizable the page takes the scroll area's width, so only vertical scrolling
    // is needed.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->verticalScrollBar()->setSingleStep(kLineStep);
    layout->addWidget(tabs_);
    layout->addWidget(scroll_, 1);
    setCentralWidget(central);
    // A click goes through ShowTab so the old page is read back first; selecting the page already
    // shown does nothing.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index != static_cast<int>(page_))
            ShowTab(index);
    });
    // Page Down and Page Up wrap around the ends through ShowTab's modulo.
    auto* next = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
    connect(next, &QShortcut::activated, this, &SetupWindow::NextTab);
    auto* previous = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
    connect(previous, &QShortcut::activated, this, &SetupWindow::PreviousTab);
    BuildPage();
}

SetupWindow::~SetupWindow() {
    control_.Close();
    SetNoticeSink(nullptr);
}

void SetupWindow::ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon) {
    // Only the stop icon gives an error box; every other icon gives an information box.
    dialogs_.ShowMessage(text, caption, icon == NoticeIcon::kStop);
}

bool SetupWindow::ListenAsInstance() {
    // The loop is started even when Listen fails; ok only reports that failure to the caller.
    const bool ok =
        control_.Listen(kSetupClassName, loop_, [this](const platform::ControlMessage& m) {
            platform::ControlMessage reply;
            reply.msg = m.msg;
            if (m.msg == WM_CLOSE) {
                // As if the user closed the window: saved first. Queued, so the reply goes out now.
                QMetaObject::invokeMethod(
                    this, [this] { close(); }, Qt::QueuedConnection);
                reply.wParam = 1;
            } else if (m.msg == kMsgBringToFront) {
                // Also queued; showNormal restores a minimised window before it is raised and
                // activated.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        showNormal();
                        raise();
                        activateWindow();
                    },
                    Qt::QueuedConnection);
                reply.wParam = 1;
            } else {
                // Any other message is answered with msg 0 instead of the echoed one.
                reply.msg = 0;
            }
            return reply;
        });
    StartLoop();
    return ok;
}

void SetupWindow::StartLoop() {
    // Both ListenAsInstance and WatchCloseSignals call this; the guard keeps it to one handler and
    // one timer.
    if (loopTimer_)
        return;
    // A WM_CLOSE posted to the loop goes through closeEvent, so the window is saved before it
    // closes.
    loop_.SetHandler([this](const platform::Message& m) {
        if (m.msg == WM_CLOSE)
            close();
    });
    loopTimer_ = new QTimer(this);
    // Pending messages are handled on the GUI thread at each tick, so a request waits at most one
    // period.
    connect(loopTimer_, &QTimer::timeout, this, [this] { loop_.DispatchPending(); });
    loopTimer_->start(kLoopPeriodMs);
}

void SetupWindow::WatchCloseSignals() {
    signals_ = std::make_unique<platform::CloseSignalWatcher>(loop_);
    StartLoop();
}

void SetupWindow::BuildMenu() {
    QMenu* file = menuBar()->addMenu("File");
    // Each entry runs a lambda; the bool results of the save commands are dropped here.
    auto add = [file, this](const char* text, auto slot) {
        QAction* a = file->addAction(text);
        connect(a, &QAction::triggered, this, slot);
    };
    add("Import station list (*.csv)", [this] { ImportStations(); });
    add("Export station list (*.csv)", [this] { ExportStations(); });
    add("Analyze logfile (*.txt)", [this] { AnalyseLog(); });
    add("Save as...", [this] { SaveAs(); });
    add("Save and Go Live", [this] { SaveAndGoLive(); });
    add("Save and exit", [this] { SaveAndExit(); });
    add("Cancel", [this] { Cancel(); });
}

void SetupWindow::BuildPage() {
    // controls_ keeps the filled list, which ShownControls copies and overlays with the widgets'
    // state.
    controls_ = pages_.Fill(page_);
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    int row = 0;
    for (const Control& c : controls_) {
        // Copied by value so that the lambdas below still hold it after controls_ is refilled.
        const std::string id = c.id;
        QWidget* w = nullptr;
        QLabel* label = nullptr;
        switch (c.kind) {
            case ControlKind::Label:
                w = new QLabel(Q(c.text), page);
                break;
            case ControlKind::Edit: {
                auto* e = new QLineEdit(Q(c.text), page);
                // A maxChars of zero or less means no length limit.
                if (c.maxChars > 0)
                    e->setMaxLength(c.maxChars);
                if (c.password)
                    e->setEchoMode(QLineEdit::Password);
                w = e;
                break;
            }
            case ControlKind::Check: {
                auto* k = new QCheckBox(Q(c.label), page);
                k->setChecked(c.checked);
                // A checkbox without onChange reports nothing; its value is read back only on
                // leaving the page or saving.
                if (c.onChange != OnChange::Nothing)
                    connect(k, &QCheckBox::clicked, this, [this, id] { OnChanged(id); });
                w = k;
                break;
            }
            case ControlKind::Combo:
            case ControlKind::EditCombo: {
                auto* b = new QComboBox(page);
                b->setEditable(c.kind == ControlKind::EditCombo);
                for (const std::string& item : c.items) b->addItem(Q(item));
                // The index is set before the edit text, so an editable combo shows c.text, not
                // the selected item.
                b->setCurrentIndex(c.selected);
                if (c.kind == ControlKind::EditCombo) {
                    // NoInsert stops typed text from becoming a new item; instead every edit goes
                    // to RenameShownStation.
                    b->setInsertPolicy(QComboBox::NoInsert);
                    b->setEditText(Q(c.text));
                    connect(b->lineEdit(), &QLineEdit::textEdited, this,
                            [this](const QString& text) {
                                pages_.RenameShownStation(text.toStdString());
                            });
                }
                if (c.onChange != OnChange::Nothing)
                    connect(b, &QComboBox::activated, this, [this, id] { OnChanged(id); });
                w = b;
                break;
            }
            case ControlKind::Radio: {
                auto* box = new QGroupBox(Q(c.label), page);
                auto* v = new QVBoxLayout(box);
                auto* group = new QButtonGroup(box);
                for (size_t i = 0; i < c.items.size(); ++i) {
                    auto* r = new QRadioButton(Q(c.items[i]), box);
                    // Each button is named "<id>.<item>", so ShownControls can find the checked
                    // one by name.
                    r->setObjectName(Q(id + "." + c.items[i]));
                    r->setChecked(static_cast<int>(i) == c.selected);
                    group->addButton(r, static_cast<int>(i));
                    v->addWidget(r);
                }
                // Radio groups report every click, whatever onChange says.
                connect(group, &QButtonGroup::idClicked, this, [this, id] { OnChanged(id); });
                w = box;
                break;
            }
            case ControlKind::Button: {
                auto* p = new QPushButton(Q(c.label), page);
                connect(p, &QPushButton::clicked, this, [this, id] { OnPressed(id); });
                w = p;
                break;
            }
        }
        // The control id becomes the object name, which ControlWidget and ShownControls look up.
        w->setObjectName(Q(id));
        w->setEnabled(c.enabled);
        // Checkboxes, radio groups and buttons show their own label; other controls get a QLabel
        // in column 0 named "<id>.label", with the same visibility.
        const bool ownText = c.kind == ControlKind::Check || c.kind == ControlKind::Radio ||
                             c.kind == ControlKind::Button;
        if (!ownText && !c.label.empty()) {
            label = new QLabel(Q(c.label), page);
            label->setObjectName(Q(id + ".label"));
            grid->addWidget(label, row, 0);
            label->setVisible(c.visible);
        }
        grid->addWidget(w, row, 1);
        w->setVisible(c.visible);
        ++row;
    }
    // The stretch row after the last control keeps all the rows at the top.
    grid->setRowStretch(row, 1);
    // A Refill keeps the scroll position, while switching pages starts at the top.
    const int offset = refilling_ ? scroll_->verticalScrollBar()->value() : 0;
    // The old page is deleted later because this can run from a signal of one of its own widgets.
    if (QWidget* old = scroll_->takeWidget())
        old->deleteLater();
    scroll_->setWidget(page);
    scroll_->verticalScrollBar()->setValue(offset);
}

QWidget* SetupWindow::ControlWidget(const std::string& id) const {
    QWidget* page = scroll_->widget();
    // findChild searches recursively, so it also finds the radio buttons inside group boxes; with
    // duplicate ids it returns the first match.
    return page ? page->findChild<QWidget*>(Q(id)) : nullptr;
}

Controls SetupWindow::ShownControls() const {
    // Starting from the filled controls keeps kinds, ids and items; only the user-editable values
    // are overlaid, and a control without a widget keeps its filled values.
    Controls shown = controls_;
    for (Control& c : shown) {
        QWidget* w = ControlWidget(c.id);
        if (!w)
            continue;
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            c.text = e->text().toStdString();
        } else if (auto* k = qobject_cast<QCheckBox*>(w)) {
            c.checked = k->isChecked();
        } else if (auto* b = qobject_cast<QComboBox*>(w)) {
            c.selected = b->currentIndex();
            if (b->isEditable())
                c.text = b->currentText().toStdString();
        } else if (c.kind == ControlKind::Radio) {
            for (size_t i = 0; i < c.items.size(); ++i) {
                auto* r = w->findChild<QRadioButton*>(Q(c.id + "." + c.items[i]));
                if (r && r->isChecked())
                    c.selected = static_cast<int>(i);
            }
        }
    }
    return shown;
}

bool SetupWindow::ReadBackPage() {
    std::string message;
    const bool ok = pages_.ReadBack(page_, ShownControls(), message);
    // Leaving the first stations page always calls LeaveStations, even when a value was refused.
    if (page_ == Page::Stations1)
        pages_.LeaveStations();
    if (!ok)
        dialogs_.ShowMessage(message, "Error", true);
    return ok;
}

void SetupWindow::Refill() {
    // Tells BuildPage to keep the scroll offset.
    refilling_ = true;
    BuildPage();
    refilling_ = false;
}

void SetupWindow::OnChanged(const std::string& id) {
    std::string message;
    // A message and a refill can both come back; the message is shown before the page is rebuilt.
    const bool refill = pages_.Changed(page_, ShownControls(), id, message);
    if (!message.empty())
        dialogs_.ShowMessage(message, "Error", true);
    if (refill)
        Refill();
}

void SetupWindow::OnPressed(const std::string& id) {
    switch (pages_.Pressed(page_, id)) {
        case PageAction::ChooseRecordFolder: {
            // Reading back first keeps the other edits through the refill below; a refused value
            // is only reported.
            ReadBackPage();
            platform::FileChoice choice;
            choice.title = "Choose Folder";
            choice.filter = "Tpr (*.tpr)";
            choice.save = true;
            choice.folder = FolderPart(settings_.RecordBaseName);
            // Example: "/rec/show.tpr" opens in "/rec/" on "show.tpr"; an empty name gives no
            // folder and "default.tpr".
            choice.defaultName = settings_.RecordBaseName.empty()
                                     ? std::string("default.tpr")
                                     : FilePart(settings_.RecordBaseName);
            if (auto path = dialogs_.Choose(choice))
                settings_.RecordBaseName = *path;
            Refill();
            break;
        }
        case PageAction::TestServer: {
            ReadBackPage();
            // The tested station is the one the page shows, with the values just read back.
            const Station& st = settings_.Stations[static_cast<size_t>(pages_.ShownStation())];
            // Only streaming protocols are contacted; any other protocol counts as a passed test.
            const int result =
                IsStreamingServer(st.Protocol) ? TestStreamingServer(st, kTestTimeoutMs) : kTestOk;
            const TestMessage m = TestResultMessage(st, result);
            dialogs_.ShowMessage(m.text, m.title, result != kTestOk);
            Refill();
            break;
        }
        case PageAction::OpenJackControl:
            // Started without arguments and not waited for.
            platform::SpawnProgram(kJackControl, {});
            break;
        case PageAction::None:
            break;
    }
}

void SetupWindow::ShowTab(int index) {
    // Wraps both ways: with eight pages, -1 becomes 7 and 8 becomes 0.
    index = ((index % kPageCount) + kPageCount) % kPageCount;
    // The result is ignored: the page switch goes on even after a refused value.
    ReadBackPage();
    page_ = static_cast<Page>(index);
    {
        // Blocking the signal stops setCurrentIndex from calling ShowTab a second time.
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(index);
    }
    BuildPage();
}

void SetupWindow::NextTab() {
    ShowTab(static_cast<int>(page_) + 1);
}

void SetupWindow::PreviousTab() {
    ShowTab(static_cast<int>(page_) - 1);
}

bool SetupWindow::Save(const std::string& settingsFile, const std::string& runStateFile) {
    std::string message;
    // The studio options are handed to SaveSetup along with the settings and run state.
    if (SaveSetup(settings_, runState_, settingsFile, runStateFile, paths_.programFile, message,
                  &pages_.studio()))
        return true;
    dialogs_.ShowMessage(message, "Error", true);
    return false;
}

bool SetupWindow::SaveAndExit() {
    if (!ReadBackPage())
        return false;  // the refused value is still on the page to be corrected
    if (!Save(paths_.settingsFile, paths_.runStateFile))
        return false;  // the edits stay; the old file is as it was
    // With closing_ set, closeEvent accepts without saving again.
    closing_ = true;
    close();
    return true;
}

void SetupWindow::Cancel() {
    closing_ = true;
    close();
}

bool SetupWindow::SaveAs() {
    if (!ReadBackPage())
        return false;
    platform::FileChoice choice;
    choice.title = "Save as...";
    choice.filter = "setup file (*.sup)";
    choice.save = true;
    choice.folder = FolderPart(paths_.settingsFile);
    choice.defaultName = FilePart(paths_.settingsFile);
    auto path = dialogs_.Choose(choice);
    if (!path)
        return false;
    std::string target = *path;
    // ".sup" is added only when the file name has no dot: "show" becomes "show.sup", while
    // "show.bak" stays as it is.
    if (FilePart(target).find('.') == std::string::npos)
        target += ".sup";
    // An empty run-state file name goes to SaveSetup here, whereas the other saves pass
    // paths_.runStateFile.
    return Save(target, std::string());
}

bool SetupWindow::SaveAndGoLive() {
    if (!ReadBackPage())
        return false;
    if (!Save(paths_.settingsFile, paths_.runStateFile))
        return false;  // no codec on settings that were not written
    // A failure to start it is not reported; the codec's own log tells.
    StartCodec(paths_.programFolder, paths_.settingsFile);
    BuildPage();
    return true;
}

void SetupWindow::ImportStations() {
    // Edits are read back before the import changes the settings.
    ReadBackPage();
    platform::FileChoice choice;
    choice.title = "Import server list";
    choice.filter = kCsvFilter;
    choice.folder = paths_.settingsFolder;
    if (auto path = dialogs_.Choose(choice)) {
        const ImportOutcome outcome = ImportStationFile(*path, settings_);
        // After a change the first station is shown; the message is an error box only when nothing
        // changed.
        if (outcome.changed)
            pages_.ShowStation(0);
        if (!outcome.message.empty())
            dialogs_.ShowMessage(outcome.message, "Import server list", !outcome.changed);
    }
    // Whether or not a file was chosen, the window ends on the first stations page.
    page_ = Page::Stations1;
    {
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(static_cast<int>(page_));
    }
    BuildPage();
}

void SetupWindow::ExportStations() {
    ReadBackPage();
    platform::FileChoice choice;
    choice.title = "Export server list";
    choice.filter = kCsvFilter;
    choice.folder = paths_.settingsFolder;
    choice.save = true;
    if (auto path = dialogs_.Choose(choice)) {
        std::string message;
        const bool written = ExportStationFile(settings_, *path, message);
        // The message can report success or failure; written picks the box type.
        if (!message.empty())
            dialogs_.ShowMessage(message, "Export server list", !written);
    }
    BuildPage();
}

void SetupWindow::AnalyseLog() {
    platform::FileChoice choice;
    choice.title = "Analyze logfile";
    choice.filter = "Logfile (*.txt)";
    choice.folder = paths_.settingsFolder;
    if (auto path = dialogs_.Choose(choice)) {
        LogReportPaths written;
        std::string error;
        // The report paths are not used; only a failure is shown.
        if (!AnalyseLogFile(*path, written, error))
            dialogs_.ShowMessage(error, "Analyze logfile", true);
    }
}

void SetupWindow::closeEvent(QCloseEvent* event) {
    // Closing by any other way than "Cancel" is "Save and exit"; a failed save keeps it open.
    if (closing_ || (ReadBackPage() && Save(paths_.settingsFile, paths_.runStateFile))) {
        closing_ = true;
        event->accept();
        return;
    }
    // Ignoring the event keeps the window open with the refused value or the unsaved edits in
    // place.
    event->ignore();
}

}  // namespace tavo::setup
