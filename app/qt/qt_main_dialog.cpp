#include "app/qt/qt_main_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <functional>

#include "app/main_dialog.h"
#include "delta/process_state.h"

namespace control = varnock::control;

namespace {

enum class Kind { button, defaultButton, field, rightLabel, leftLabel, greyFrame };

// The dialog template, in tab order; rectangles in dialog units.
struct ControlTemplate {
  int id;  // 0: a label or frame, which has no id of its own
  Kind kind;
  const char* text;
  int x, y, width, height;
};

constexpr ControlTemplate dialogTemplate[] = {
    {control::deltaBrowse, Kind::button, "&Deltafile", 5, 5, 40, 12},
    {control::deltaField, Kind::field, "", 50, 5, 150, 12},
    {control::pictureBrowse, Kind::button, "&Picture", 5, 20, 40, 12},
    {control::pictureField, Kind::field, "", 50, 20, 150, 12},
    {0, Kind::rightLabel, "F&ormat", 5, 36, 40, 8},
    {control::formatField, Kind::field, "", 50, 35, 150, 12},
    {0, Kind::rightLabel, "&From", 5, 51, 40, 8},
    {control::fromField, Kind::field, "", 50, 50, 50, 12},
    {0, Kind::rightLabel, "&To", 105, 51, 40, 8},
    {control::toField, Kind::field, "", 150, 50, 50, 12},
    {0, Kind::leftLabel, "Status", 10, 70, 35, 8},
    {control::statusLine, Kind::leftLabel, "", 50, 70, 145, 8},
    {0, Kind::greyFrame, "", 5, 67, 195, 16},
    {control::deconvButton, Kind::defaultButton, "Deco&nv", 5, 90, 40, 12},
    {control::cancelButton, Kind::button, "Cancel", 160, 90, 40, 12},
};
constexpr int dialogX = 10, dialogY = 20, dialogWidth = 205, dialogHeight = 105;

// A field that reports when the focus leaves it, and that takes no text
// from Alt+key: such a key reaches the field only when no enabled control
// has that mnemonic (a disabled button's, say), and then it types nothing.
class DialogField final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::function<void(Qt::FocusReason)> onFocusOut;

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    if (onFocusOut) onFocusOut(event->reason());
  }
  void keyPressEvent(QKeyEvent* event) override {
    const auto modifiers = event->modifiers();
    if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier) &&
        !event->text().isEmpty()) {
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
};

// "*.*" stands for every file on the window system the filters were
// written for; Qt would take it for names with a dot only.
QString qtPatterns(const std::string& patterns) {
  QStringList list = QString::fromStdString(patterns).split(';', Qt::SkipEmptyParts);
  for (QString& pattern : list)
    if (pattern == "*.*") pattern = "*";
  return list.join(' ');
}

// During a run the status line names each picture as its frame begins,
// thousands of times a second for small pictures, and repainting it for
// each took some 30 us, thirty times the rest of the run's pump and a third
// of writing a 320x200 picture. So while a run is active the line is set at
// once at most every 20 ms; a name that comes sooner waits for a timer that
// the run's pump fires when that time is up. The line always ends up naming
// the latest picture.
class StatusPacer final : public QObject {
 public:
  static constexpr const char* name = "statusPacer";
  static StatusPacer* of(QLabel* label) {
    if (auto* pacer = label->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
      return static_cast<StatusPacer*>(pacer);
    return new StatusPacer(label);
  }

  void setText(const QString& text, bool running) {
    pending_ = text;
    if (running && setAtOnce_.isValid() && setAtOnce_.elapsed() < interval) {
      if (!timer_.isActive()) timer_.start(static_cast<int>(interval - setAtOnce_.elapsed()));
      return;
    }
    setAtOnce_.start();
    show();
  }

 private:
  static constexpr qint64 interval = 20;  // ms

  explicit StatusPacer(QLabel* label) : QObject(label), label_(label) {
    setObjectName(name);
    timer_.setSingleShot(true);
    // Not counted as setting at once: the name after a stall shows without waiting.
    connect(&timer_, &QTimer::timeout, this, [this] { show(); });
  }
  void show() {
    timer_.stop();
    label_->setText(pending_);
  }

  QLabel* label_;
  QTimer timer_;
  QElapsedTimer setAtOnce_;  // since the line was last set at once
  QString pending_;
};

}  // namespace

// Bounds what the user types or pastes to a number of characters, as the
// window system's text limit does, keeping as much of an insertion as fits.
// Text the program places goes in whole; QLineEdit's maxLength would cut it.
class QtMainDialog::TypingLimit final : public QValidator {
 public:
  TypingLimit(QLineEdit* field, int limit)
      : QValidator(field), field_(field), limit_(limit), kept_(field->text()) {
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { kept_ = text; });
  }
  void setLimit(int limit) { limit_ = limit; }
  void place(const QString& text) {
    placing_ = true;
    field_->setText(text);
    placing_ = false;
  }

  State validate(QString& input, int& position) const override {
    if (placing_ || input.size() <= limit_) return Acceptable;
    // The edit replaced the middle of kept_ with the middle of input.
    const qsizetype shorter = std::min(input.size(), kept_.size());
    qsizetype prefix = 0;
    while (prefix < shorter && input[prefix] == kept_[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           input[input.size() - 1 - suffix] == kept_[kept_.size() - 1 - suffix])
      ++suffix;
    const qsizetype inserted = input.size() - prefix - suffix;
    const qsizetype room = std::max<qsizetype>(0, limit_ - (prefix + suffix));
    const qsizetype keep = std::min(inserted, room);
    input = input.left(prefix + keep) + input.right(suffix);
    position = static_cast<int>(prefix + keep);
    return Acceptable;
  }

 private:
  QLineEdit* field_;
  int limit_;
  QString kept_;  // the text before the edit being validated
  bool placing_ = false;
};

QtMainDialog::QtMainDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(varnock::programCaption);
  setWindowIcon(QIcon(":/icons/varnock.ico"));
  buildControls();
}

// The field that has the focus loses it while Qt destroys the children,
// after this class is gone: that is no one leaving a field.
QtMainDialog::~QtMainDialog() {
  // No message box may be owned by a dialog that is gone.
  if (varnock::process.mainDialog == this) varnock::process.mainDialog = nullptr;
  for (const auto& [id, widget] : controls_)
    if (auto* field = dynamic_cast<DialogField*>(widget)) field->onFocusOut = nullptr;
}

void QtMainDialog::buildControls() {
  std::vector<std::pair<QWidget*, const ControlTemplate*>> placed;
  QLabel* labelWaitingForField = nullptr;
  QWidget* previousTabStop = nullptr;
  double neededUnitX = 0;  // pixels per dialog unit that the widest text needs
  const QFontMetrics metrics(font());
  const int buttonMargins = style()->pixelMetric(QStyle::PM_ButtonMargin) +
                            2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);

  for (const ControlTemplate& entry : dialogTemplate) {
    const QString text = QString::fromUtf8(entry.text);
    QWidget* widget = nullptr;
    int textWidth = 0;
    switch (entry.kind) {
      case Kind::button:
      case Kind::defaultButton: {
        auto* button = new QPushButton(text, this);
        button->setDefault(entry.kind == Kind::defaultButton);
        const int id = entry.id;
        connect(button, &QPushButton::clicked, this,
                [this, id] { command(id, varnock::notification::clicked); });
        textWidth = metrics.horizontalAdvance(QString(text).remove('&')) + buttonMargins;
        widget = button;
        break;
      }
      case Kind::field: {
        auto* edit = new DialogField(this);
        const int id = entry.id;
        edit->onFocusOut = [this, id](Qt::FocusReason reason) {
          // Losing the focus to another window (a message box, the open-file
          // dialog) or to a context menu is not leaving the field; nor is
          // the dialog's own move back into a field that failed its check,
          // which would otherwise bounce between two failing fields.
          if (restoringFocus_ || reason == Qt::ActiveWindowFocusReason ||
              reason == Qt::PopupFocusReason)
            return;
          command(id, varnock::notification::editKillFocus);
        };
        if (labelWaitingForField) labelWaitingForField->setBuddy(edit);
        labelWaitingForField = nullptr;
        widget = edit;
        break;
      }
      case Kind::rightLabel:
      case Kind::leftLabel: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);  // file names are shown as they are
        label->setAlignment((entry.kind == Kind::rightLabel ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignTop);
        if (text.contains('&')) labelWaitingForField = label;
        textWidth = label->sizeHint().width();
        widget = label;
        break;
      }
      case Kind::greyFrame: {
        auto* frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        QPalette grey = frame->palette();
        grey.setColor(QPalette::WindowText, grey.color(QPalette::Dark));
        frame->setPalette(grey);
        frame->lower();  // under the status texts it surrounds
        widget = frame;
        break;
      }
    }
    if (entry.id) controls_[entry.id] = widget;
    if (widget->focusPolicy() & Qt::TabFocus) {
      if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    }
    if (!text.isEmpty())
      neededUnitX = std::max(neededUnitX, static_cast<double>(textWidth) / entry.width);
    placed.emplace_back(widget, &entry);
  }

  // Dialog units of the dialog's font; widened where the font's average
  // character is narrower than these particular words need.
  const double unitX = std::max(metrics.averageCharWidth() / 4.0, neededUnitX);
  const double unitY = metrics.height() / 8.0;
  const auto px = [unitX](int units) { return static_cast<int>(units * unitX + 0.5); };
  const auto py = [unitY](int units) { return static_cast<int>(units * unitY + 0.5); };
  for (const auto& [widget, entry] : placed)
    widget->setGeometry(px(entry->x), py(entry->y), px(entry->x + entry->width) - px(entry->x),
                        py(entry->y + entry->height) - py(entry->y));
  setFixedSize(px(dialogWidth), py(dialogHeight));
  move(px(dialogX), py(dialogY));
}

QWidget* QtMainDialog::control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

QLineEdit* QtMainDialog::field(int id) const { return qobject_cast<QLineEdit*>(control(id)); }

std::intptr_t QtMainDialog::deliver(unsigned message, std::uintptr_t wParam) {
  ++dispatchDepth_;
  const std::intptr_t result = varnock::mainDialogProc(*this, message, wParam, 0);
  // Ending the dialog waits until the outermost message has been handled:
  // a close confirmed during a run takes effect when the run has returned.
  if (--dispatchDepth_ == 0 && pendingEnd_) {
    const int end = *pendingEnd_;
    pendingEnd_.reset();
    done(end);
  }
  return result;
}

void QtMainDialog::command(int id, int notificationCode) {
  const auto wParam =
      (static_cast<std::uintptr_t>(notificationCode) << 16) | static_cast<std::uintptr_t>(id);
  deliver(varnock::dialogMessage::command, wParam);
}

void QtMainDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (opened_) return;
  opened_ = true;
  if (deliver(varnock::dialogMessage::initDialog, 0))
    control(control::deltaBrowse)->setFocus(Qt::TabFocusReason);
}

void QtMainDialog::reject() { command(control::closeCommand, varnock::notification::clicked); }

std::string QtMainDialog::text(int id) {
  QWidget* widget = control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
  return {};
}

void QtMainDialog::setText(int id, const std::string& text) {
  const QString value = QString::fromStdString(text);
  QWidget* widget = control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    if (const auto limit = limits_.find(id); limit != limits_.end())
      limit->second->place(value);
    else
      edit->setText(value);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (id == control::statusLine)
      StatusPacer::of(label)->setText(value, varnock::process.conversionActive != 0);
    else
      label->setText(value);
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(value);
  }
}

void QtMainDialog::enable(int id, bool enabled) {
  QWidget* widget = control(id);
  if (!widget) return;
  // A control that is disabled loses the focus to nobody, as with the window
  // system; Qt would hand it along the tab chain, leaving fields on the way.
  if (!enabled && focusWidget() == widget) widget->clearFocus();
  widget->setEnabled(enabled);
}

void QtMainDialog::limitText(int id, int chars) {
  QLineEdit* edit = field(id);
  if (!edit) return;
  if (const auto limit = limits_.find(id); limit != limits_.end()) {
    limit->second->setLimit(chars);
  } else {
    auto* typingLimit = new TypingLimit(edit, chars);
    edit->setValidator(typingLimit);
    limits_[id] = typingLimit;
  }
}

// Both run from a zero-delay timer: called from a field's focus-out, they
// would be undone by Qt completing the focus move afterwards.
void QtMainDialog::selectAll(int id) {
  if (QLineEdit* edit = field(id)) QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
}

void QtMainDialog::setFocus(int id) {
  QWidget* widget = control(id);
  if (!widget) return;
  QTimer::singleShot(0, widget, [this, widget] {
    restoringFocus_ = true;
    widget->setFocus(Qt::OtherFocusReason);
    restoringFocus_ = false;
  });
}

int QtMainDialog::messageBox(const std::string& text, varnock::BoxStyle style) {
  QMessageBox box(this);
  box.setWindowTitle(varnock::programCaption);
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  switch (style) {
    case varnock::BoxStyle::question:
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      break;
    case varnock::BoxStyle::error:
      box.setIcon(QMessageBox::Critical);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case varnock::BoxStyle::plain:
      box.setIcon(QMessageBox::NoIcon);
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  box.exec();
  returnFromModal();
  if (style != varnock::BoxStyle::question) return varnock::answerOk;
  return box.clickedButton() == box.button(QMessageBox::Yes) ? varnock::answerYes
                                                             : varnock::answerNo;
}

// The owner of a box becomes the active window again when the box closes,
// so that the focus the dialog sets afterwards takes effect; without a
// window manager (or offscreen) no one else would activate it.
void QtMainDialog::returnFromModal() {
  if (isVisible()) activateWindow();
}

void QtMainDialog::drainMessages() { QCoreApplication::processEvents(); }

std::optional<std::string> QtMainDialog::openFileDialog(const varnock::BrowseRequest& request) {
  QFileDialog chooser(this, QString::fromStdString(request.title));
  // Qt's own dialog matches the patterns regardless of case, as they were
  // written to be ("*.DLT" also shows walk.dlt); a desktop's native one may not.
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setFileMode(request.mustExist() ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  QStringList filters;
  for (const varnock::FileFilter& filter : request.filters)
    filters << QString::fromStdString(filter.description) + " (" + qtPatterns(filter.pattern) + ")";
  chooser.setNameFilters(filters);
  if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
    chooser.selectNameFilter(filters[request.filterIndex - 1]);
  const bool chosen = chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty();
  returnFromModal();
  if (!chosen) return std::nullopt;
  return chooser.selectedFiles().first().toStdString();
}

void QtMainDialog::endDialog(int result) {
  pendingEnd_ = result;
  if (dispatchDepth_ == 0) {
    pendingEnd_.reset();
    done(result);
  }
}
