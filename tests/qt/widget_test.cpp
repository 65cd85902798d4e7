// The real window on the real Qt widgets, on Qt's offscreen platform: the
// portable CreateMainWindow over the Qt layer, poked with real key and mouse
// events.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/worker.h"
#include "measure/crc8.h"
#include "platform/gui.h"
#include "support/gui_contract.h"
#include "support/window_layout.h"

namespace {

const QSize kClientSize(kLayoutClientWidth, kLayoutClientHeight);

QRect PlaceOf(int id) {
  const ControlPlace place = LayoutOf(id);
  return QRect(place.x, place.y, place.width, place.height);
}

// One application for the whole run, made the way the program makes it, under
// a comma locale so that the temperature text has to stay locale-proof.
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("LC_ALL", "ru_RU.UTF-8");
    app_ = new QApplication(argc_, argv_);
    ASSERT_TRUE(GuiInit());
  }
  void TearDown() override { delete app_; }

 private:
  int argc_ = 1;
  char name_[16] = "widget_tests";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};
const testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

int changeEvents = 0;
std::string textAtChange;
std::thread::id threadAtChange;

void CountChange() {
  ++changeEvents;
  textAtChange = GuiGetText(PortCombo);
  threadAtChange = std::this_thread::get_id();
}

// A thread that ends its part wakes the user-interface thread, so that a wait
// made after the last text does not block for good.
void WakeUiThread() {
  QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
}

QWidget* MainWindowWidget() {
  if (auto* window = qApp->findChild<QWidget*>("MainWindow")) return window;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "MainWindow") return w;
  }
  return nullptr;
}

void MakeMainWindow() {
  CreateTemperatureFont();
  ASSERT_TRUE(CreateMainWindow(kClientWidth, kClientHeight));
  ASSERT_NE(MainWindowWidget(), nullptr);
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    changeEvents = 0;
    textAtChange.clear();
    MakeMainWindow();
    if (HasFatalFailure()) return;
    window_ = MainWindowWidget();
  }
  void TearDown() override {
    GuiStopTextHandover();
    GuiDestroy();
  }

  template <typename T>
  T* Control(int id) const {
    return window_->findChild<T*>(QStringLiteral("control%1").arg(id));
  }
  QComboBox* List() const { return Control<QComboBox>(PortCombo); }
  QLineEdit* Field() const { return Control<QLineEdit>(TemperatureField); }

  void ShowAndActivate() {
    GuiShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }

  void FillPorts(const std::vector<std::string>& names) {
    for (const std::string& name : names) GuiListAppend(PortCombo, name);
  }

  QWidget* window_ = nullptr;
};

// The shared contract cases on the Qt widgets.
int FocusedControl() {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus->window() != MainWindowWidget()) return -1;
  for (int id : {PortLabel, PortCombo, StatusLabel, TemperatureField}) {
    if (focus->objectName() == QStringLiteral("control%1").arg(id)) return id;
  }
  return -1;
}

// Kept by the driver while it has another window active.
QWidget* otherWindow = nullptr;

const GuiContractDriver kQtDriver = {
    .setUp = MakeMainWindow,
    .tearDown =
        [] {
          delete otherWindow;
          otherWindow = nullptr;
          GuiStopTextHandover();
          GuiDestroy();
        },
    .show =
        [] {
          GuiShowWindow();
          ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindowWidget()));
        },
    .serveEvents = [] { QCoreApplication::processEvents(); },
    .wake = WakeUiThread,
    .focus =
        [](int id) {
          MainWindowWidget()->findChild<QWidget*>(QStringLiteral("control%1").arg(id))->setFocus();
        },
    .focused = FocusedControl,
    .listItems =
        [] {
          const auto* list = MainWindowWidget()->findChild<QComboBox*>(
              QStringLiteral("control%1").arg(PortCombo));
          std::vector<std::string> items;
          for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i).toStdString());
          return items;
        },
    .watchField =
        [] {
          const auto* field = MainWindowWidget()->findChild<QLineEdit*>(
              QStringLiteral("control%1").arg(TemperatureField));
          QObject::connect(field, &QLineEdit::textChanged,
                           [](const QString& text) { NoteFieldShows(text.toStdString()); });
        },
    .press =
        [](ContractKey key) {
          QTest::keyClick(QApplication::focusWidget(),
                          key == ContractKey::Tab ? Qt::Key_Tab : Qt::Key_Backtab);
        },
    .activateOtherWindow =
        [] {
          otherWindow = new QWidget;
          otherWindow->setGeometry(0, 0, 50, 50);
          otherWindow->show();
          otherWindow->activateWindow();
          ASSERT_TRUE(QTest::qWaitForWindowActive(otherWindow));
        },
    .activateOurWindow =
        [] {
          MainWindowWidget()->activateWindow();
          ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindowWidget()));
        },
};
INSTANTIATE_TEST_SUITE_P(Qt, GuiContract, testing::Values(&kQtDriver));

TEST_F(WindowTest, WindowHasTitleFixedClientAreaAndMinimiseOnly) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("DS18B20 - термометр"));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->size(), kClientSize);
  EXPECT_EQ(window_->minimumSize(), kClientSize);
  EXPECT_EQ(window_->maximumSize(), kClientSize);
  const Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  ShowAndActivate();
  EXPECT_EQ(window_->size(), kClientSize);
  window_->showMinimized();
  QTest::qWait(50);
  window_->showNormal();
  EXPECT_EQ(window_->size(), kClientSize);
}

TEST_F(WindowTest, WindowIsCentredOnThePrimaryScreenByItsOuterSize) {
  ShowAndActivate();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect outer = window_->frameGeometry();
  EXPECT_EQ(outer.left() - screen.left(), (screen.width() - std::min(screen.width(), outer.width())) / 2);
  EXPECT_EQ(outer.top() - screen.top(), (screen.height() - std::min(screen.height(), outer.height())) / 2);
}

TEST_F(WindowTest, BackgroundIsButtonFaceAndIconIsTheRedThermometerSign) {
  ShowAndActivate();
  const QImage picture = window_->grab().toImage();
  // Below the labels and left of the field: nothing but the window's face.
  EXPECT_EQ(picture.pixelColor(20, 90), window_->palette().color(QPalette::Button));

  const QImage icon = window_->windowIcon().pixmap(32, 32).toImage();
  ASSERT_EQ(icon.size(), QSize(32, 32));
  EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(icon.pixelColor(7, 4), QColor(255, 0, 0));
}

struct ControlCase {
  int id;
  const char* kind;
  const char* text;
  bool takesFocus;
};

TEST_F(WindowTest, ControlsSitAtTheirNumbersPlacesAndTexts) {
  const ControlCase cases[] = {
      {PortLabel, "QLabel", "Порт:", false},
      {PortCombo, "QComboBox", "", true},
      {StatusLabel, "QLabel", "Порт не выбран", false},
      {TemperatureField, "QLineEdit", "", true},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.id);
    auto* control = Control<QWidget>(c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->metaObject()->className(), c.kind);
    EXPECT_EQ(control->geometry(), PlaceOf(c.id));
    EXPECT_EQ(GuiGetText(c.id), c.text);
    EXPECT_EQ(control->focusPolicy() != Qt::NoFocus, c.takesFocus);
  }
  EXPECT_FALSE(List()->isEditable());
  EXPECT_TRUE(Field()->isReadOnly());
  EXPECT_TRUE(Field()->hasFrame());
}

TEST_F(WindowTest, LabelsShowAmpersandsAndMarkupAsTheyStand) {
  const std::string text = "A&B <b>C</b>";
  GuiSetText(StatusLabel, text);
  auto* label = Control<QLabel>(StatusLabel);
  EXPECT_EQ(GuiGetText(StatusLabel), text);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->buddy(), nullptr);
  // An access key would show as an underline and hide the "&"; the plain
  // text draws wider than the same words without it.
  QLabel plain;
  plain.setTextFormat(Qt::PlainText);
  plain.setFont(label->font());
  plain.setText("AB <b>C</b>");
  EXPECT_GT(label->sizeHint().width(), plain.sizeHint().width());
}

TEST_F(WindowTest, TemperatureFieldHasItsColoursAndBoldFontAtTheDisplayResolution) {
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(Field()->palette().color(group, QPalette::Text), QColor(0, 85, 170));
    EXPECT_EQ(Field()->palette().color(group, QPalette::Base), QColor(249, 249, 249));
  }
  const QFontInfo font(Field()->font());
  const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
  EXPECT_EQ(font.pixelSize(), std::lround(22 * dpi / 72));
  EXPECT_TRUE(font.bold());
  EXPECT_FALSE(font.italic());
  // Arial itself, or its metric twin where Arial is not installed.
  EXPECT_TRUE(font.family() == "Arial" || font.family() == "Liberation Sans")
      << font.family().toStdString();

  ShowAndActivate();
  GuiSetText(TemperatureField, "25.1 °C");
  const QImage picture = Field()->grab().toImage();
  EXPECT_EQ(picture.pixelColor(130, 20), QColor(249, 249, 249));
  int textPixels = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (picture.pixelColor(x, y) == QColor(0, 85, 170)) ++textPixels;
    }
  }
  EXPECT_GT(textPixels, 100);
}

// The list's order, its start with no selection, selecting by text and
// clearing are cases of the shared contract.

struct KeyCase {
  const char* start;
  Qt::Key key;
  int changes;
  const char* after;
};

TEST_F(WindowTest, ArrowKeysOnTheClosedListRaiseOneChangeEventPerNewSelection) {
  const KeyCase cases[] = {
      {"COM1", Qt::Key_Down, 1, "COM3"},  {"COM3", Qt::Key_Up, 1, "COM1"},
      {"COM10", Qt::Key_Down, 0, "COM10"}, {"COM1", Qt::Key_Up, 0, "COM1"},
      {"COM1", Qt::Key_End, 1, "COM10"},  {"COM10", Qt::Key_Home, 1, "COM1"},
  };
  FillPorts({"COM1", "COM3", "COM10"});
  GuiBindChange(PortCombo, CountChange);
  ShowAndActivate();
  List()->setFocus();
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " key " + std::to_string(c.key));
    GuiListSelectText(PortCombo, c.start);
    changeEvents = 0;
    textAtChange.clear();
    QTest::keyClick(List(), c.key);
    EXPECT_EQ(changeEvents, c.changes);
    EXPECT_EQ(GuiGetText(PortCombo), c.after);
    if (c.changes > 0) {
      EXPECT_EQ(textAtChange, c.after);
      EXPECT_EQ(threadAtChange, std::this_thread::get_id());
    }
  }
  EXPECT_FALSE(List()->view()->isVisible());
}

TEST_F(WindowTest, PickingWithTheMouseBelowTheClosedBoxRaisesTheChangeEvent) {
  FillPorts({"COM1", "COM3", "COM10"});
  GuiListSelectText(PortCombo, "COM1");
  GuiBindChange(PortCombo, CountChange);
  ShowAndActivate();

  struct PickCase {
    int row;
    int changes;
  };
  // Picking the item already selected raises the event too: it reopens the port.
  for (const PickCase c : {PickCase{2, 1}, PickCase{2, 1}, PickCase{1, 1}}) {
    SCOPED_TRACE(c.row);
    changeEvents = 0;
    QTest::mouseClick(List(), Qt::LeftButton);
    QAbstractItemView* view = List()->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    EXPECT_GE(view->window()->geometry().top(),
              List()->mapToGlobal(QPoint(0, List()->height())).y() - 1);
    // The list ignores the release of the click that opened it for a moment.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QRect item = view->visualRect(List()->model()->index(c.row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
    EXPECT_EQ(changeEvents, c.changes);
    EXPECT_EQ(List()->currentIndex(), c.row);
  }
}

TEST_F(WindowTest, CloseRequestLeavesTheWindowAndIsReturnedByTheWait) {
  ShowAndActivate();
  QCoreApplication::processEvents();
  window_->windowHandle()->close();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(GuiWaitEvent(), GuiEvent::Close);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(GuiGetText(StatusLabel), "Порт не выбран");
}

// A text from another thread, shown on this thread before its setter
// returns, and many of them in order: cases of the shared contract.

TEST_F(WindowTest, WaitBlocksUntilSomethingHappens) {
  ShowAndActivate();
  QCoreApplication::processEvents();
  std::atomic<bool> returned{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    GuiSetText(StatusLabel, "Порт открыт");
    returned = true;
    WakeUiThread();
  });
  int waits = 0;
  EXPECT_TRUE(WaitEventsUntil([&] {
    ++waits;
    return returned.load();
  }));
  worker.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  // A wait with a time-out, or one that kept waking, would come back dozens
  // of times in 300 ms.
  EXPECT_LE(waits, 6);
}

TEST_F(WindowTest, TemperatureShowsWithAPointUnderACommaLocale) {
  ASSERT_STREQ(std::localeconv()->decimal_point, ",")
      << "ru_RU.UTF-8 is missing: scripts/install-deps makes it";
  Scratchpad reading{0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10, 0};
  reading[8] = static_cast<std::uint8_t>(OneWireCrc8(reading.data(), 8));
  ShowMeasurement(1, reading);
  EXPECT_EQ(GuiGetText(TemperatureField), "25.1 °C");
  EXPECT_EQ(GuiGetText(StatusLabel), "Порт открыт");
}

// A pick in the opened list raises the change event once, also for the item
// already selected: that is how the user reopens a replugged adapter.
struct OpenedListCase {
  const char* what;
  std::vector<Qt::Key> keys;  // pressed in the opened list; none: a click
  int clickedRow;
  int changes;
  int rowAfter;
};

TEST_F(WindowTest, PickInTheOpenedListRaisesOneChangeEventAlsoForTheSelectedItem) {
  const OpenedListCase cases[] = {
      {"click on the selected item", {}, 1, 1, 1},
      {"click on another item", {}, 2, 1, 2},
      {"Return on the selected item", {Qt::Key_Return}, -1, 1, 1},
      {"Down, then Return on the next item", {Qt::Key_Down, Qt::Key_Return}, -1, 1, 2},
      {"Escape closes the list without a pick", {Qt::Key_Escape}, -1, 0, 1},
  };
  FillPorts({"COM1", "COM3", "COM10"});
  GuiBindChange(PortCombo, CountChange);
  ShowAndActivate();
  for (const OpenedListCase& c : cases) {
    SCOPED_TRACE(c.what);
    GuiListSelectText(PortCombo, "COM3");
    changeEvents = 0;
    textAtChange.clear();
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_F4);  // opens the list, as Alt+Down does
    QAbstractItemView* view = List()->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    if (c.keys.empty()) {
      QTest::qWait(QApplication::doubleClickInterval() + 50);
      const QRect item = view->visualRect(List()->model()->index(c.clickedRow, 0));
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    }
    for (const Qt::Key key : c.keys) QTest::keyClick(view, key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
    EXPECT_EQ(changeEvents, c.changes);
    EXPECT_EQ(List()->currentIndex(), c.rowAfter);
    if (c.changes > 0) {
      EXPECT_EQ(textAtChange, List()->itemText(c.rowAfter).toStdString());
    }
  }
  // Program selections after the picks still raise nothing.
  changeEvents = 0;
  GuiListSelectText(PortCombo, "COM3");
  GuiListSelectText(PortCombo, "COM3");
  EXPECT_EQ(changeEvents, 0);
}

}  // namespace
