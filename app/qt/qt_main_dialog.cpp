#include "app/qt/qt_main_dialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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
#include <string_view>

#include "app/dialog_template.h"
#include "app/main_dialog.h"
#include "run/process_state.h"
#include "ui/messages.h"

namespace control = varnock::control;

namespace {

enum class Kind { button, defaultButton, field, rightLabel, leftLabel, greyFrame };

// What a template control becomes here.
Kind kindOf(const varnock::TemplateControl& entry) {
  const std::string_view className = entry.className;
  if (className == "BUTTON")
    return entry.style & varnock::windowStyle::defaultPushButton ? Kind::defaultButton
                                                                 : Kind::button;
  if (className == "EDIT") return Kind::field;
  switch (entry.style & 0x1F) {  // the static control's type
    case varnock::windowStyle::greyFrame:
      return Kind::greyFrame;
    case varnock::windowStyle::rightText:
      return Kind::rightLabel;
    default:
      return Kind::leftLabel;
  }
}

// The bytes of a text as the file system gets it, which is also how the
// dialog logic and the run count and read it.
std::string fileSystemBytes(const QString& text) { return QFile::encodeName(text).toStdString(); }
QString fromFileSystemBytes(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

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

// A box with the caption "Varnock", modal over `owner`; returns the answer.
int showBox(QWidget* owner, const QString& text, varnock::BoxStyle style) {
  QMessageBox box(owner);
  box.setWindowTitle(varnock::programCaption);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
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
  if (style != varnock::BoxStyle::question) return varnock::answerOk;
  return box.clickedButton() == box.button(QMessageBox::Yes) ? varnock::answerYes
                                                             : varnock::answerNo;
}

// Read-only by the file's permission bits: no write bit for anyone. Asking
// the system whether it may be written (access(W_OK), Qt's WriteUser) would
// say yes to root for every file.
bool isReadOnlyFile(const QString& path) {
  const QFileInfo info(path);
  constexpr QFile::Permissions writeBits =
      QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  return info.isFile() && !(info.permissions() & writeBits);
}

// Qt's open-file dialog has no option for refusing read-only files, so its
// accept does it: the dialog stays open over a box naming the file, as the
// window system's dialog does.
class OpenFileDialog final : public QFileDialog {
 public:
  OpenFileDialog(QWidget* owner, const QString& title, bool refusesReadOnly)
      : QFileDialog(owner, title), refusesReadOnly_(refusesReadOnly) {}

  void accept() override {
    const QStringList chosen = selectedFiles();
    if (refusesReadOnly_ && !chosen.isEmpty() && isReadOnlyFile(chosen.first())) {
      showBox(this,
              QDir::toNativeSeparators(chosen.first()) + '\n' +
                  varnock::messageText(varnock::Message::readOnlyFileRefused),
              varnock::messageInfo(varnock::Message::readOnlyFileRefused).style);
      activateWindow();  // as returnFromModal does for the main dialog
      return;
    }
    QFileDialog::accept();
  }

 private:
  bool refusesReadOnly_;
};

}  // namespace

// Bounds what the user types or pastes to a number of bytes, as the window
// system's text limit does, keeping as many whole characters of an
// insertion as fit. Bytes, not Qt's UTF-16 units: the run refuses a name by
// its bytes. Text the program places goes in whole; QLineEdit's maxLength
// would cut it.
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
    if (placing_ || bytesOf(input) <= limit_) return Acceptable;
    // The edit replaced the middle of kept_ with the middle of input.
    const qsizetype shorter = std::min(input.size(), kept_.size());
    qsizetype prefix = 0;
    while (prefix < shorter && input[prefix] == kept_[prefix]) ++prefix;
    if (prefix > 0 && input[prefix - 1].isHighSurrogate()) --prefix;  // not half a character
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           input[input.size() - 1 - suffix] == kept_[kept_.size() - 1 - suffix])
      ++suffix;
    if (suffix > 0 && input[input.size() - suffix].isLowSurrogate()) --suffix;
    const QString inserted = input.mid(prefix, input.size() - prefix - suffix);
    qsizetype room = limit_ - bytesOf(input.left(prefix)) - bytesOf(input.right(suffix));
    qsizetype keep = 0;
    while (keep < inserted.size()) {
      const qsizetype units =
          inserted[keep].isHighSurrogate() && keep + 1 < inserted.size() ? 2 : 1;
      const qsizetype bytes = bytesOf(inserted.mid(keep, units));
      if (bytes > room) break;
      room -= bytes;
      keep += units;
    }
    input = input.left(prefix) + inserted.left(keep) + input.right(suffix);
    position = static_cast<int>(prefix + keep);
    return Acceptable;
  }

 private:
  static qsizetype bytesOf(const QString& text) {
    return static_cast<qsizetype>(fileSystemBytes(text).size());
  }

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

QtMainDialog::~QtMainDialog() {
  if (opened_) varnock::forgetMainDialog(*this);
  // The field that has the focus loses it while Qt destroys the children,
  // after this class is gone: there is no one left to tell.
  for (const auto& [id, widget] : controls_)
    if (auto* field = dynamic_cast<DialogField*>(widget)) field->onFocusOut = nullptr;
}

void QtMainDialog::buildControls() {
  std::vector<std::pair<QWidget*, const varnock::TemplateControl*>> placed;
  QLabel* labelWaitingForField = nullptr;
  QWidget* previousTabStop = nullptr;
  double neededUnitX = 0;  // pixels per dialog unit that the widest text needs
  const QFontMetrics metrics(font());
  const int buttonMargins = style()->pixelMetric(QStyle::PM_ButtonMargin) +
                            2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);

  for (const varnock::TemplateControl& entry : varnock::mainDialogTemplate.controls) {
    const QString text = QString::fromUtf8(entry.text);
    const Kind kind = kindOf(entry);
    QWidget* widget = nullptr;
    int textWidth = 0;
    switch (kind) {
      case Kind::button:
      case Kind::defaultButton: {
        auto* button = new QPushButton(text, this);
        button->setDefault(kind == Kind::defaultButton);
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
          focusLoss_ = focusLossFor(reason);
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
        label->setAlignment((kind == Kind::rightLabel ? Qt::AlignRight : Qt::AlignLeft) |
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
    if (entry.id != varnock::noControlId) controls_[entry.id] = widget;
    if (!entry.isTabStop()) widget->setFocusPolicy(Qt::NoFocus);
    if (entry.isTabStop()) {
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
  const varnock::DialogTemplate& dialogTemplate = varnock::mainDialogTemplate;
  setFixedSize(px(dialogTemplate.width), py(dialogTemplate.height));
  move(px(dialogTemplate.x), py(dialogTemplate.y));
}

QWidget* QtMainDialog::control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

QLineEdit* QtMainDialog::field(int id) const { return qobject_cast<QLineEdit*>(control(id)); }

void QtMainDialog::deliver(const std::function<void()>& handle) {
  ++dispatchDepth_;
  handle();
  // Ending the dialog waits until the outermost message has been handled:
  // a close confirmed during a run takes effect when the run has returned.
  if (--dispatchDepth_ == 0 && pendingEnd_) {
    const int end = *pendingEnd_;
    pendingEnd_.reset();
    done(end);
  }
}

void QtMainDialog::command(int id, int notificationCode) {
  deliver([&] { varnock::dispatchCommand(*this, notificationCode, id); });
}

void QtMainDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (opened_) return;
  opened_ = true;
  deliver([this] { varnock::openMainDialog(*this); });
  // As the window system does after opening: the focus to the template's first tab stop.
  const int first = varnock::firstTabStop([this](int id) {
    const QWidget* widget = control(id);
    return widget && widget->isEnabled() && widget->isVisibleTo(this);
  });
  if (QWidget* widget = control(first)) widget->setFocus(Qt::TabFocusReason);
}

varnock::FocusLoss QtMainDialog::focusLossFor(Qt::FocusReason reason) const {
  if (restoringFocus_) return varnock::FocusLoss::bySetFocus;
  switch (reason) {
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
      return varnock::FocusLoss::toPopup;
    case Qt::ActiveWindowFocusReason:
      // The window that became active is already known: none is another program's.
      return QApplication::activeWindow() ? varnock::FocusLoss::toOwnWindow
                                          : varnock::FocusLoss::toOtherProgram;
    default:
      return varnock::FocusLoss::toControl;
  }
}

varnock::FocusLoss QtMainDialog::focusLoss() { return focusLoss_; }

void QtMainDialog::reject() { command(control::closeCommand, varnock::notification::clicked); }

std::string QtMainDialog::text(int id) {
  QWidget* widget = control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return fileSystemBytes(edit->text());
  if (auto* label = qobject_cast<QLabel*>(widget)) return fileSystemBytes(label->text());
  if (auto* button = qobject_cast<QPushButton*>(widget)) return fileSystemBytes(button->text());
  return {};
}

void QtMainDialog::setText(int id, const std::string& text) {
  const QString value = fromFileSystemBytes(text);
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
  const int answer = showBox(this, QString::fromStdString(text), style);
  returnFromModal();
  return answer;
}

// The owner of a box becomes the active window again when the box closes,
// so that the focus the dialog sets afterwards takes effect; without a
// window manager (or offscreen) no one else would activate it.
void QtMainDialog::returnFromModal() {
  if (isVisible()) activateWindow();
}

// The window system's own pump knows nothing of dialogs; Qt's widgets do
// their dialog keyboard handling themselves, so here it is held back.
void QtMainDialog::drainMessages() {
  const bool outermost = !pumping_;
  if (outermost) {
    pumping_ = true;
    qApp->installEventFilter(this);
  }
  QCoreApplication::processEvents();
  if (outermost) {
    qApp->removeEventFilter(this);
    pumping_ = false;
  }
}

namespace {
// A key the dialog itself acts on: closing, the default or focused button,
// moving the focus, mnemonics (Alt+letter, which Qt delivers as shortcuts).
bool isDialogKey(const QEvent* event) {
  if (event->type() == QEvent::Shortcut) return true;
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    default:
      return (key->modifiers() & Qt::AltModifier) != 0;
  }
}
}  // namespace

bool QtMainDialog::eventFilter(QObject* object, QEvent* event) {
  // Only this dialog's own keys: a message box raised in the pump keeps its keys.
  if (pumping_ && isDialogKey(event) && object->isWidgetType() &&
      static_cast<QWidget*>(object)->window() == this)
    return true;
  return QDialog::eventFilter(object, event);
}

std::optional<std::string> QtMainDialog::openFileDialog(const varnock::BrowseRequest& request) {
  OpenFileDialog chooser(this, QString::fromStdString(request.title), request.refusesReadOnly());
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
  return fileSystemBytes(chooser.selectedFiles().first());
}

void QtMainDialog::endDialog(int result) {
  pendingEnd_ = result;
  if (dispatchDepth_ == 0) {
    pendingEnd_.reset();
    done(result);
  }
}
