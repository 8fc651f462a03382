// The main dialog as a Qt window: the fifteen controls of the dialog
// template, placed in dialog units, with Qt's events turned into the
// messages that mainDialogProc answers. Every rule of the dialog lives in
// app/main_dialog.cpp; this class only maps widgets and events onto it.
#pragma once

#include <functional>

#include <QDialog>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/dialog_interface.h"

class QLineEdit;

class QtMainDialog final : public QDialog, public varnock::DialogInterface {
  Q_OBJECT

 public:
  explicit QtMainDialog(QWidget* parent = nullptr);
  ~QtMainDialog() override;

  // The widget of a control id (buttons, fields, the status line), or null.
  QWidget* control(int id) const;

  // --- DialogInterface ---------------------------------------------------
  std::string text(int id) override;
  void setText(int id, const std::string& text) override;
  void enable(int id, bool enabled) override;
  int messageBox(const std::string& text, varnock::BoxStyle style) override;
  void drainMessages() override;
  void limitText(int id, int chars) override;
  void selectAll(int id) override;
  using QWidget::setFocus;
  void setFocus(int id) override;
  std::optional<std::string> openFileDialog(const varnock::BrowseRequest& request) override;
  void endDialog(int result) override;
  varnock::FocusLoss focusLoss() override;

 public slots:
  // Escape and the window's close button both end up here: command 2.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  // Holds back the dialog's own keys while a run drains the queue.
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  class TypingLimit;

  void buildControls();
  void command(int id, int notificationCode);
  // Runs one handler of the dialog's logic; ending the dialog waits for the outermost.
  void deliver(const std::function<void()>& handle);
  QLineEdit* field(int id) const;
  void returnFromModal();
  varnock::FocusLoss focusLossFor(Qt::FocusReason reason) const;

  std::map<int, QWidget*> controls_;
  std::map<int, TypingLimit*> limits_;
  int dispatchDepth_ = 0;          // handlers in progress, nested ones included
  std::optional<int> pendingEnd_;  // endDialog's result, until the outermost call returns
  bool opened_ = false;
  bool restoringFocus_ = false;  // the dialog logic's own setFocus is moving the focus
  bool pumping_ = false;         // a run is draining the queue
  varnock::FocusLoss focusLoss_ = varnock::FocusLoss::toControl;  // of the loss being reported
};
