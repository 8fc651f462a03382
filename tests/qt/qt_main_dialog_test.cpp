// The Qt dialog driven with real key and mouse events: what it shows when it
// opens, the focus-out notifications, the numeric check's return to its
// field, a conversion on disk, stopping a run, mnemonics, the open-file
// dialog refusing read-only files, and its looks.
#include "app/qt/qt_main_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "run/process_state.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"

namespace control = varnock::control;
using varnock::testing::Bytes;
using varnock::testing::TempDir;

namespace {

// Answers every message box that opens, from inside the box's own event
// loop, and remembers what each one showed.
class BoxAnswerer final : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };

  explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
    qApp->installEventFilter(this);
  }
  ~BoxAnswerer() override { qApp->removeEventFilter(this); }

  std::vector<Seen> seen;
  QStringList texts() const {
    QStringList out;
    for (const Seen& box : seen) out << box.text;
    return out;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(object);
    if (box && event->type() == QEvent::Show) {
      seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
      QTimer::singleShot(0, this, [this] {
        auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!modal) return;
        QAbstractButton* button = modal->button(answer_);
        (button ? button : modal->button(QMessageBox::Ok))->click();
      });
    }
    return false;
  }

 private:
  QMessageBox::StandardButton answer_;
};

// QTest sends keys given no widget to the one with the focus, as typing does.
QWidget* const focused = nullptr;

QLineEdit* edit(const QtMainDialog& dialog, int id) {
  return qobject_cast<QLineEdit*>(dialog.control(id));
}
QPushButton* button(const QtMainDialog& dialog, int id) {
  return qobject_cast<QPushButton*>(dialog.control(id));
}
QString status(const QtMainDialog& dialog) {
  return qobject_cast<QLabel*>(dialog.control(control::statusLine))->text();
}

bool applyPresets(std::initializer_list<std::string> arguments) {
  for (const std::string& argument : arguments)
    if (!varnock::matchPreset(argument)) return false;
  return true;
}

// Gives a field the focus and replaces its text, typing.
bool typeInto(QLineEdit* field, const QString& text) {
  field->setFocus();
  if (!QTest::qWaitFor([field] { return field->hasFocus(); })) return false;
  QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(focused, text);
  return true;
}

bool showAndActivate(QtMainDialog& dialog) {
  dialog.show();
  dialog.activateWindow();
  return QTest::qWaitForWindowActive(&dialog);
}

// A delta file whose frame i sets pixel byte i of a 5 by 3 key frame.
const Bytes keyFrame = varnock::testing::bmpImage(5, 3);
constexpr std::uint8_t firstValue = 0xC0;

std::string writeDeltaFile(const TempDir& dir, int frames) {
  using namespace varnock::testing;
  Bytes stream;
  for (int i = 0; i < frames; ++i)
    stream = cat({stream,
                  run(static_cast<std::uint32_t>(i), {static_cast<std::uint8_t>(firstValue + i)}),
                  frameEnd()});
  std::string path = dir.file("in.dlt");
  writeFile(path, simpleDeltaFile(0, keyFrame, stream));
  return path;
}

// Enters a path into the open-file dialog that is up and presses its Open
// button; false when no such dialog is up or it would not take the name.
bool acceptInFileDialog(const QString& path) {
  auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (!chooser) return false;
  auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
  auto* buttons = chooser->findChild<QDialogButtonBox*>("buttonBox");
  if (!name || !buttons) return false;
  // Typed, as the dialog takes it: with the focus in the name field the
  // name replaces the files selected before.
  name->setFocus();
  if (!QTest::qWaitFor([name] { return name->hasFocus(); })) return false;
  name->setText(path);
  QPushButton* open = buttons->button(QDialogButtonBox::Open);
  if (!open || !open->isEnabled()) return false;
  QTest::mouseClick(open, Qt::LeftButton);
  return true;
}

std::vector<std::string> picturesIn(const TempDir& dir) {
  std::vector<std::string> names = dir.fileNames();
  std::erase(names, "in.dlt");
  return names;
}

}  // namespace

class QtMainDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    varnock::resetProcessState();
    varnock::resetProcessState();
  }
  void cleanup() { init(); }

  void opensWithItsPresets_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("fields");  // delta, picture, format, From, To
    QTest::addColumn<bool>("deconvEnabled");
    QTest::newRow("no presets") << QStringList{} << QStringList{"", "", "%03d.PIC", "0", "1000000"}
                                << false;
    QTest::newRow("delta, picture and a From longer than its limit")
        << QStringList{"DELTA=/data/walk.dlt", "picture=/out/WALK", "FROM=123456789012"}
        << QStringList{"/data/walk.dlt", "/out/WALK", "%03d.PIC", "123456789012", "1000000"}
        << true;
  }
  void opensWithItsPresets() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, fields);
    QFETCH(bool, deconvEnabled);
    for (const QString& argument : arguments) QVERIFY(varnock::matchPreset(argument.toStdString()));

    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    QVERIFY(varnock::process.mainDialog == &dialog);  // the owner of every later message box
    const int ids[] = {control::deltaField, control::pictureField, control::formatField,
                       control::fromField, control::toField};
    for (int i = 0; i < 5; ++i) QCOMPARE(edit(dialog, ids[i])->text(), fields[i]);
    QCOMPARE(status(dialog), QString());
    QCOMPARE(button(dialog, control::deconvButton)->isEnabled(), deconvEnabled);
    QVERIFY(!button(dialog, control::cancelButton)->isEnabled());
    QTRY_VERIFY(button(dialog, control::deltaBrowse)->hasFocus());
    QCOMPARE(dialog.windowTitle(), QString("Varnock"));
    QVERIFY(!dialog.windowIcon().isNull());
  }

  void typingAndPastingStopAtTheFieldLimit() {
    QVERIFY(applyPresets({"FROM=123456789012"}));
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    QLineEdit* from = edit(dialog, control::fromField);
    QLineEdit* to = edit(dialog, control::toField);

    from->setFocus();
    QTest::keyClick(from, Qt::Key_End);
    QTest::keyClicks(from, "5");
    QCOMPARE(from->text(), QString("123456789012"));  // already beyond 8: nothing more goes in

    to->setFocus();
    QTest::keyClick(to, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(to, "1234567890");
    QCOMPARE(to->text(), QString("12345678"));
    to->setText("");
    QTest::keyClicks(to, "123");
    to->insert("456789");  // what a paste does: as much as fits
    QCOMPARE(to->text(), QString("12345678"));
    QCOMPARE(to->cursorPosition(), 8);

    // The limits count the bytes of the text as the file system gets it,
    // as the run does, and never keep part of a character.
    const struct {
      QString start;
      QString inserted;
      QString kept;
    } bytes[] = {
        {"", QString::fromUtf8("\u00e9\u00e9\u00e9\u00e9\u00e9"),
         QString::fromUtf8("\u00e9\u00e9\u00e9\u00e9")},
        {"1234567", QString::fromUtf8("\u00e9"), "1234567"},
        {"12", QString::fromUtf8("\U0001F600\U0001F600"), QString::fromUtf8("12\U0001F600")},
        {"", QString::fromUtf8("\u20ac\u20ac\u20ac"), QString::fromUtf8("\u20ac\u20ac")},
    };
    for (const auto& c : bytes) {
      to->setText(c.start);
      to->end(false);
      to->insert(c.inserted);
      QCOMPARE(to->text(), c.kept);
      QCOMPARE(dialog.text(control::toField), c.kept.toStdString());
    }
    to->clear();  // no number check when the focus moves on
    QLineEdit* picture = edit(dialog, control::pictureField);
    picture->setFocus();
    for (int i = 0; i < 200; ++i) picture->insert(QString(QChar(0xE9)));  // typed one by one
    QCOMPARE(picture->text(), QString(130, QChar(0xE9)));
    QCOMPARE(dialog.text(control::pictureField).size(), std::size_t{260});
  }

  void leavingAFieldRunsTheEnablingRule() {
    QVERIFY(applyPresets({"PICTURE=OUT"}));
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    QPushButton* deconv = button(dialog, control::deconvButton);
    QLineEdit* delta = edit(dialog, control::deltaField);

    delta->setFocus();
    QTRY_VERIFY(delta->hasFocus());
    QTest::keyClicks(focused, "walk.dlt");
    QVERIFY(!deconv->isEnabled());  // not before the focus leaves
    QTest::keyClick(focused, Qt::Key_Tab);
    QVERIFY(button(dialog, control::pictureBrowse)->hasFocus());
    QVERIFY(deconv->isEnabled());

    QLineEdit* format = edit(dialog, control::formatField);
    format->setFocus();
    QTRY_VERIFY(format->hasFocus());
    QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(focused, Qt::Key_Backspace);
    QVERIFY(deconv->isEnabled());
    QTest::keyClick(focused, Qt::Key_Tab);
    QVERIFY(edit(dialog, control::fromField)->hasFocus());
    QVERIFY(!deconv->isEnabled());
  }

  // To fails the check too: the return to From must not count as leaving To.
  void anInvalidFromIsReportedOnceAndGetsTheFocusBack() {
    QVERIFY(applyPresets({"TO=x"}));
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    QLineEdit* from = edit(dialog, control::fromField);
    QVERIFY(typeInto(from, "12a"));

    BoxAnswerer answerer;
    QTest::keyClick(focused, Qt::Key_Tab);
    QTRY_VERIFY(from->hasFocus());
    QCOMPARE(from->selectedText(), QString("12a"));
    QTest::keyClicks(focused, "7");  // goes into From, over the selection
    QCOMPARE(from->text(), QString("7"));
    QCOMPARE(edit(dialog, control::toField)->text(), QString("x"));

    QCOMPARE(answerer.seen.size(), std::size_t{1});
    const BoxAnswerer::Seen& box = answerer.seen[0];
    QCOMPARE(box.text, QString("Invalid numeric value"));
    QCOMPARE(box.title, QString("Varnock"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  void deconvWritesThePictures() {
    TempDir dir;
    QVERIFY(applyPresets({"DELTA=" + writeDeltaFile(dir, 3), "PICTURE=" + dir.file("P")}));
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    BoxAnswerer answerer;

    QTest::mouseClick(button(dialog, control::deconvButton), Qt::LeftButton);

    QCOMPARE(picturesIn(dir),
             (std::vector<std::string>{"P000.PIC", "P001.PIC", "P002.PIC", "P003.PIC"}));
    Bytes area = varnock::testing::patternArea(5, 3);
    for (int i = 0; i < 4; ++i) {
      if (i > 0)
        area[static_cast<std::size_t>(i - 1)] = static_cast<std::uint8_t>(firstValue + i - 1);
      const std::string name = "P00" + std::to_string(i) + ".PIC";
      QVERIFY2(varnock::testing::readFile(dir.file(name)) ==
                   varnock::testing::expectedPicture(keyFrame, area),
               name.c_str());
    }
    QCOMPARE(status(dialog), QString("End of deconversion"));
    QVERIFY(button(dialog, control::deconvButton)->isEnabled());
    QVERIFY(!button(dialog, control::cancelButton)->isEnabled());
    QVERIFY(dialog.isVisible());
    QVERIFY(answerer.seen.empty());
  }

  // Each way of stopping acts in the run's first drain, before frame 1: a
  // confirmed stop still finishes that pass, so the key frame and frame 1
  // are written.
  void stoppingARun_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Cancel, Yes") << "cancel" << QMessageBox::Yes << 2 << false;
    QTest::newRow("close button, Yes") << "close" << QMessageBox::Yes << 2 << true;
    QTest::newRow("close button, No") << "close" << QMessageBox::No << 11 << false;
  }
  void stoppingARun() {
    QFETCH(QString, how);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(int, pictures);
    QFETCH(bool, closes);
    TempDir dir;
    QVERIFY(applyPresets({"DELTA=" + writeDeltaFile(dir, 10), "PICTURE=" + dir.file("P")}));
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    BoxAnswerer answerer(answer);

    bool openAfterTheAnswer = false;
    QTimer::singleShot(0, &dialog, [&] {
      if (how == "cancel")
        QTest::mouseClick(button(dialog, control::cancelButton), Qt::LeftButton);
      else
        dialog.close();
      openAfterTheAnswer = dialog.isVisible();
    });
    std::optional<QString> statusWhenClosed;
    int closedWith = -1;
    connect(&dialog, &QDialog::finished, this, [&](int result) {
      statusWhenClosed = status(dialog);
      closedWith = result;
    });
    button(dialog, control::deconvButton)->click();

    QCOMPARE(answerer.texts(), QStringList{"Are you sure you want to cancel the deconversion?"});
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Question);
    QCOMPARE(answerer.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(static_cast<int>(picturesIn(dir).size()), pictures);
    QCOMPARE(status(dialog), QString("End of deconversion"));
    QVERIFY(openAfterTheAnswer);  // a confirmed close waits for the run to return
    QCOMPARE(dialog.isVisible(), !closes);
    if (closes) {
      QCOMPARE(statusWhenClosed, std::optional<QString>("End of deconversion"));
      QCOMPARE(closedWith, 0);
    } else {
      QVERIFY(button(dialog, control::deconvButton)->isEnabled());
      QVERIFY(!button(dialog, control::cancelButton)->isEnabled());
    }
  }

  // The run's pump does no dialog keyboard handling, as the window system's
  // does none: in its first drain, with the focus on "Cancel" (clicked, then
  // No), none of these keys may ask, close, press or move anything. A box
  // raised in the pump still takes its keys: Return answers Yes at the end.
  void dialogKeysDoNothingDuringARun() {
    TempDir dir;
    QVERIFY(applyPresets({"DELTA=" + writeDeltaFile(dir, 10), "PICTURE=" + dir.file("P")}));
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    QPushButton* cancel = button(dialog, control::cancelButton);

    std::optional<BoxAnswerer> answerNo(std::in_place, QMessageBox::No);
    QStringList askedDuringKeys;
    bool focusStayed = false;
    bool answeredWithReturn = false;
    QTimer::singleShot(0, &dialog, [&] {
      QTest::mouseClick(cancel, Qt::LeftButton);
      cancel->setFocus();  // as the click does where the window is active
      const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
      } keys[] = {{Qt::Key_Escape, {}},
                  {Qt::Key_Return, {}},
                  {Qt::Key_Enter, Qt::KeypadModifier},
                  {Qt::Key_Tab, {}},
                  {Qt::Key_Backtab, Qt::ShiftModifier},
                  {Qt::Key_N, Qt::AltModifier},
                  {Qt::Key_F, Qt::AltModifier},
                  {Qt::Key_D, Qt::AltModifier}};
      for (const auto& k : keys) {
        QTest::keyClick(cancel, k.key, k.modifiers);
        QTest::keyClick(&dialog, k.key,
                        k.modifiers);  // where keys go when no control has the focus
      }
      focusStayed = dialog.focusWidget() == cancel;
      askedDuringKeys = answerNo->texts();
      answerNo.reset();
      QTimer::singleShot(0, &dialog, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answeredWithReturn = true;
        QTest::keyClick(box, Qt::Key_Return);  // its default button, Yes
      });
      QTest::mouseClick(cancel, Qt::LeftButton);
    });
    button(dialog, control::deconvButton)->click();

    QCOMPARE(askedDuringKeys, QStringList{"Are you sure you want to cancel the deconversion?"});
    QVERIFY(focusStayed);
    QVERIFY(answeredWithReturn);
    QCOMPARE(static_cast<int>(picturesIn(dir).size()), 2);  // cancelled with Yes in drain 1
    QVERIFY(dialog.isVisible());
    QCOMPARE(status(dialog), QString("End of deconversion"));

    // Outside a run the keys are the dialog's again.
    BoxAnswerer answerer;
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(answerer.seen.empty());
    QVERIFY(!dialog.isVisible());
  }

  // Each front end only tells how the focus went; app/ decides what counts.
  // Another program taking the focus counts, the program's own window not.
  void focusLostToAnotherProgramCountsToItsOwnWindowNot() {
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    QLineEdit* from = edit(dialog, control::fromField);
    QVERIFY(typeInto(from, "12a"));

    BoxAnswerer answerer;
    QWidget ownWindow;
    ownWindow.show();
    ownWindow.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&ownWindow));
    QVERIFY(answerer.seen.empty());
    ownWindow.hide();

    QVERIFY(showAndActivate(dialog));
    QTRY_VERIFY(from->hasFocus());
    QApplication::setActiveWindow(nullptr);  // what the window system does for another program
    QTRY_COMPARE(answerer.texts(), QStringList{"Invalid numeric value"});
  }

  // Closing takes the focus out of the fields; the values will not be used.
  void closingWithAnInvalidNumberAsksNothing() {
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    QVERIFY(typeInto(edit(dialog, control::toField), "x"));
    BoxAnswerer answerer;
    QTest::keyClick(focused, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QTest::qWait(20);
    QVERIFY(answerer.seen.empty());
  }

  void theDialogGoneNoLongerOwnsTheMessages() {
    {
      QtMainDialog dialog;
      QVERIFY(showAndActivate(dialog));
      QVERIFY(varnock::process.mainDialog == &dialog);
    }
    QVERIFY(varnock::process.mainDialog == nullptr);
  }

  void mnemonicsOfLabelsMoveTheFocusAndDisabledOnesTypeNothing() {
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    QLineEdit* delta = edit(dialog, control::deltaField);
    QVERIFY(!button(dialog, control::deconvButton)->isEnabled());
    delta->setFocus();
    QTRY_VERIFY(delta->hasFocus());

    QTest::keyClick(focused, Qt::Key_N, Qt::AltModifier);
    QCOMPARE(delta->text(), QString());
    QVERIFY(delta->hasFocus());

    const struct {
      Qt::Key key;
      int field;
    } labels[] = {{Qt::Key_O, control::formatField},
                  {Qt::Key_F, control::fromField},
                  {Qt::Key_T, control::toField}};
    for (const auto& label : labels) {
      QTest::keyClick(focused, label.key, Qt::AltModifier);
      QVERIFY(edit(dialog, label.field)->hasFocus());
    }
  }

  // The Deltafile browse refuses a read-only file (no write bit for anyone,
  // whoever runs it) while the open-file dialog stays open; a file that
  // someone may write to, or any file for the picture browse, is taken.
  void theDeltafileBrowseRefusesReadOnlyFiles_data() {
    QTest::addColumn<int>("browse");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("refused");
    using std::filesystem::perms;
    const auto bits = [](perms p) { return static_cast<int>(p); };
    QTest::newRow("Deltafile, r--r--r--")
        << control::deltaBrowse << bits(perms::owner_read | perms::group_read | perms::others_read)
        << true;
    QTest::newRow("Deltafile, r--------")
        << control::deltaBrowse << bits(perms::owner_read) << true;
    QTest::newRow("Deltafile, r--rw----")
        << control::deltaBrowse << bits(perms::owner_read | perms::group_read | perms::group_write)
        << false;
    QTest::newRow("picture, r--r--r--")
        << control::pictureBrowse
        << bits(perms::owner_read | perms::group_read | perms::others_read) << false;
  }
  void theDeltafileBrowseRefusesReadOnlyFiles() {
    QFETCH(int, browse);
    QFETCH(int, mode);
    QFETCH(bool, refused);
    TempDir dir;
    const std::string chosen = writeDeltaFile(dir, 1);
    std::filesystem::permissions(chosen, static_cast<std::filesystem::perms>(mode));
    const std::string writable = dir.file("writable.dlt");
    std::filesystem::copy_file(chosen, writable);
    std::filesystem::permissions(writable, std::filesystem::perms::owner_all);
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));

    std::optional<BoxAnswerer::Seen> box;
    bool stayedOpen = false;
    bool took[2] = {false, false};
    const QString screenshot = QString(VARNOCK_SCREENSHOT_DIR) + "/read-only-refused-" +
                               QGuiApplication::platformName() + ".png";
    QTimer boxWatch;
    QTimer::singleShot(0, &dialog, [&] {
      QPointer chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!chooser) return;
      // The box opens inside the Open button's click: watched for, and answered, from its loop.
      boxWatch.callOnTimeout(&dialog, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown) return;
        boxWatch.stop();
        box = {shown->windowTitle(), shown->text(), shown->icon(), shown->standardButtons()};
        QImage image = chooser->grab().toImage();
        QPainter(&image).drawPixmap(shown->geometry().topLeft() - chooser->geometry().topLeft(),
                                    shown->grab());
        image.save(screenshot);
        shown->button(QMessageBox::Ok)->click();
      });
      boxWatch.start(10);
      took[0] = acceptInFileDialog(QString::fromStdString(chosen));
      stayedOpen = chooser && chooser->isVisible();
      if (stayedOpen && refused) took[1] = acceptInFileDialog(QString::fromStdString(writable));
      if (chooser && chooser->isVisible()) chooser->reject();  // never left hanging
    });
    QTest::mouseClick(button(dialog, browse), Qt::LeftButton);

    QVERIFY(took[0]);
    QCOMPARE(stayedOpen, refused);
    const int field = browse == control::deltaBrowse ? control::deltaField : control::pictureField;
    if (!refused) {
      QVERIFY(!box);
      QCOMPARE(edit(dialog, field)->text(), QString::fromStdString(chosen));
      return;
    }
    QVERIFY(box);
    QCOMPARE(box->title, QString("Varnock"));
    QCOMPARE(box->text,
             QString::fromStdString(chosen) + "\nFile is read-only: choose another file");
    QCOMPARE(box->icon, QMessageBox::Critical);
    QVERIFY(took[1]);
    QCOMPARE(edit(dialog, field)->text(), QString::fromStdString(writable));
  }

  // With letters set wide apart, words outgrow the font's average character
  // width that the dialog units come from: the units must widen.
  void looksRight_data() {
    QTest::addColumn<qreal>("letterSpacing");
    QTest::newRow("desktop font") << qreal(0);
    QTest::newRow("wide-set letters") << qreal(3);
  }
  void looksRight() {
    QFETCH(qreal, letterSpacing);
    const QFont desktopFont = QApplication::font();
    QFont font = desktopFont;
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    QApplication::setFont(font);
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(desktopFont); });

    QVERIFY(applyPresets({"DELTA=/data/walk.dlt", "PICTURE=/out/WALK"}));
    QtMainDialog dialog;
    QVERIFY(showAndActivate(dialog));
    dialog.setText(control::statusLine, "End of deconversion");

    const QImage image = dialog.grab().toImage();
    const QString path = QString(VARNOCK_SCREENSHOT_DIR) + "/dialog-" +
                         QGuiApplication::platformName() + (letterSpacing > 0 ? "-wide" : "") +
                         ".png";
    QVERIFY(image.save(path));
    int darkPixels = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) darkPixels += qGray(image.pixel(x, y)) < 80;
    QVERIFY2(darkPixels > 300, "no text drawn");

    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
      QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
      QVERIFY2(label->sizeHint().height() <= label->height(), qPrintable(label->text()));
    }
    for (QPushButton* pushButton : dialog.findChildren<QPushButton*>()) {
      QStyleOptionButton option;
      option.initFrom(pushButton);
      const QRect room =
          pushButton->style()->subElementRect(QStyle::SE_PushButtonContents, &option, pushButton);
      QVERIFY2(pushButton->fontMetrics().horizontalAdvance(pushButton->text().remove('&')) <=
                   room.width(),
               qPrintable(pushButton->text()));
    }
    // Nothing covers a neighbour, apart from the frame around the status line.
    QList<QWidget*> controls;
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->metaObject() != &QFrame::staticMetaObject) controls << child;
    QCOMPARE(controls.size(), 14);
    for (int i = 0; i < controls.size(); ++i)
      for (int j = i + 1; j < controls.size(); ++j)
        QVERIFY(!controls[i]->geometry().intersects(controls[j]->geometry()));
  }
};

QTEST_MAIN(QtMainDialogTest)
#include "qt_main_dialog_test.moc"
