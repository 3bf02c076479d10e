// The content of the configuration window: the header (the role picker
// "Client"/"Druckerserver", bound to the setting "selectedStationTab", and the
// tab's add button), the printers of the tab (PrinterList), and the bottom bar
// with "Verlauf" and "Einstellungen" (and "Menü" with the tray menu when the
// desktop has no tray, so status, settings and "Beenden" stay reachable).
//
// It owns every presentation of printer management: the add, rename, share,
// join and invitation sheets, the remove alert and the error alert. The error
// alert shows the model's error once no share, join or rename sheet and no
// remove alert is up (the add and invitation sheets do not hold it back) and
// the window is on screen; closing it clears the error. A share sheet that
// goes away while the model holds an invitation code opens the invitation
// sheet; that one clears the code when it goes.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>

#include "app/Signal.h"
#include "ui/SceneActions.h"

class QHBoxLayout;
class QMenu;
class QMessageBox;
class QPushButton;
class QToolButton;
class QWindow;

namespace kv {
class ApplicationModel;
class PrinterListTarget;
struct LocalPrinter;
}  // namespace kv

namespace kv::ui {

class AddLocalPrinterView;
class InvitationView;
class JoinPrinterView;
class PrinterInfoPopover;
class PrinterList;
class PrinterRenameView;
class RemovePrinterAlert;
class SharePrinterView;

inline constexpr char selectedStationTabKey[] = "selectedStationTab";

class ConfigurationView : public QWidget {
  Q_OBJECT
 public:
  ConfigurationView(ApplicationModel& model, SceneActions scenes, QWidget* parent = nullptr);
  ~ConfigurationView() override;

  // The window's least height for the rows of the current tab:
  // min(max(max(rows, 1) · 72 + 108, 190), 390).
  static int minimumHeightFor(std::size_t rows);
  // Only "server" is the server tab; any other stored text is the client tab.
  static bool isServerTab(const std::string& stored);

  bool serverTab() const;
  // What the role picker does: stores the tab and shows it.
  void selectTab(bool server);

  QWidget* rolePicker() const { return rolePicker_; }
  QPushButton* clientRoleButton() const { return clientRole_; }
  QPushButton* serverRoleButton() const { return serverRole_; }
  QPushButton* joinButton() const { return join_; }
  QPushButton* addButton() const { return add_; }
  PrinterList* printerList() const { return list_; }
  QToolButton* historyButton() const { return history_; }
  QToolButton* settingsButton() const { return settings_; }
  // The "Menü" button; nullptr until a menu was given.
  QToolButton* menuButton() const { return menuButton_; }
  // Adds the "Menü" button carrying menu (once).
  void setTrayMenu(QMenu* menu);

  // The presentations while they are up.
  AddLocalPrinterView* addSheet() const;
  PrinterRenameView* renameSheet() const;
  RemovePrinterAlert* removeAlert() const;
  SharePrinterView* shareSheet() const;
  JoinPrinterView* joinSheet() const;
  InvitationView* invitationSheet() const;
  QMessageBox* errorAlert() const;
  PrinterInfoPopover* infoPopover() const;

  // The actions behind the buttons (rows call these too).
  void presentAdd();
  void presentJoin();
  void presentRename(const PrinterListTarget& target);
  void presentRemove(const PrinterListTarget& target);
  void presentShare(const LocalPrinter& printer);
  void presentInfo(const QString& rowKey);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window is on screen (shown and exposed).
  bool windowShown() const;
  void modelNotice();
  void refreshHeader();
  void presentInvitation(const std::string& code);
  void updateErrorAlert();
  void updatePopover();

  ApplicationModel& model_;
  SceneActions scenes_;
  std::string tab_;
  QWidget* rolePicker_;
  QPushButton* clientRole_;
  QPushButton* serverRole_;
  QPushButton* join_;
  QPushButton* add_;
  PrinterList* list_;
  QHBoxLayout* bottomBar_;
  QToolButton* history_;
  QToolButton* settings_;
  QToolButton* menuButton_ = nullptr;

  QPointer<AddLocalPrinterView> adding_;
  QPointer<PrinterRenameView> editing_;
  QPointer<RemovePrinterAlert> removing_;
  QPointer<SharePrinterView> sharing_;
  QPointer<JoinPrinterView> joining_;
  QPointer<InvitationView> invitation_;
  QPointer<QMessageBox> errorAlert_;
  QPointer<PrinterInfoPopover> popover_;
  QPointer<QWindow> watchedWindow_;

  Subscription notices_;
  std::size_t printerObserver_ = 0;
};

}  // namespace kv::ui
