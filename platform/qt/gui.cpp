// The GUI toolkit on Qt 6 Widgets. The main thread owns every widget; texts set
// from the worker go through the text handover, and only the wake-up that makes
// the main thread apply them is posted as an event.
#include "platform/gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProxyStyle>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/qt/display_loss.h"
#include "platform/text_handover.h"

namespace {

#include "resources/thermometer.xpm"

constexpr int kMaxControls = 4;
constexpr double kPointsPerInch = 72.0;
const auto kApplyTextsEvent = static_cast<QEvent::Type>(QEvent::User + 1);

class Window : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
};

// Receives the worker's wake-ups; lives as long as the application.
class TextReceiver : public QObject {
 protected:
  bool event(QEvent* event) override;
};

// The list drops down below the closed box, whatever the style would do.
class DropDownStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

struct GuiState {
  std::thread::id uiThread;
  TextReceiver* receiver = nullptr;
  DropDownStyle* dropDownStyle = nullptr;
  Window* window = nullptr;
  std::array<QWidget*, kMaxControls> controls{};
  std::array<void (*)(), kMaxControls> changeHandlers{};
  std::vector<QFont> fonts;
  bool closeRequested = false;
  // Until a window manager has framed the window, its outer size is a guess.
  bool centredWithFrame = false;
  int programSelecting = 0;
};

GuiState& State() {
  static GuiState state;
  return state;
}

QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

QWidget* Control(int id) {
  if (id < 0 || id >= kMaxControls) return nullptr;
  return State().controls[static_cast<std::size_t>(id)];
}

// Selections the program makes raise no change event.
class ProgramSelection {
 public:
  ProgramSelection() { ++State().programSelecting; }
  ~ProgramSelection() { --State().programSelecting; }
  ProgramSelection(const ProgramSelection&) = delete;
  ProgramSelection& operator=(const ProgramSelection&) = delete;
};

void SelectInList(QComboBox* list, const std::string& text) {
  const ProgramSelection programSelection;
  if (text.empty()) {
    list->setCurrentIndex(-1);
    return;
  }
  for (int i = 0; i < list->count(); ++i) {
    if (SameIgnoringAsciiCase(FromQt(list->itemText(i)), text)) {
      list->setCurrentIndex(i);
      return;
    }
  }
}

// A field paints with its edit role, a label with its window role; the colour
// goes to both so that either kind of control shows it.
void SetPaletteColor(QWidget* control, QPalette::ColorRole fieldRole, QPalette::ColorRole labelRole,
                     Rgb color) {
  if (control == nullptr) return;
  QPalette palette = control->palette();
  const QColor qtColor(color.red, color.green, color.blue);
  palette.setColor(fieldRole, qtColor);
  palette.setColor(labelRole, qtColor);
  control->setPalette(palette);
}

void ApplyText(int id, const std::string& text) {
  QWidget* control = Control(id);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(ToQt(text));
  } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
    field->setText(ToQt(text));
  } else if (auto* list = qobject_cast<QComboBox*>(control)) {
    SelectInList(list, text);
  }
}

void WakeUiThread() {
  QCoreApplication::postEvent(State().receiver, new QEvent(kApplyTextsEvent));
}

// A window larger than the screen goes to its top left corner, not off screen.
void CentreOnPrimaryScreen(QWidget* window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  const QSize outer = window->frameGeometry().size();
  const int left = (area.width() - std::min(area.width(), outer.width())) / 2;
  const int top = (area.height() - std::min(area.height(), outer.height())) / 2;
  window->move(area.x() + left, area.y() + top);
}

void Window::closeEvent(QCloseEvent* event) {
  // The window stays until the program destroys it after its shutdown steps.
  event->ignore();
  State().closeRequested = true;
}

void Window::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  GuiState& s = State();
  // The frame is known once the window is framed; centre by it once, before
  // the user can have moved the window.
  if (!s.centredWithFrame && frameGeometry().size() != size()) {
    s.centredWithFrame = true;
    CentreOnPrimaryScreen(this);
  }
}

bool TextReceiver::event(QEvent* event) {
  if (event->type() != kApplyTextsEvent) return QObject::event(event);
  ApplyHandedOverTexts(ApplyText);
  return true;
}

template <typename T>
T* AddControl(int id, int x, int y, int width, int height) {
  GuiState& s = State();
  if (s.window == nullptr || id < 0 || id >= kMaxControls) return nullptr;
  auto* control = new T(s.window);
  control->setObjectName(QStringLiteral("control%1").arg(id));
  control->setGeometry(x, y, width, height);
  s.controls[static_cast<std::size_t>(id)] = control;
  return control;
}

}  // namespace

bool GuiInit() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  GuiState& s = State();
  s.uiThread = std::this_thread::get_id();
  if (s.receiver == nullptr) {
    s.receiver = new TextReceiver;
    s.receiver->setParent(QCoreApplication::instance());
    s.dropDownStyle = new DropDownStyle;
    s.dropDownStyle->setParent(QCoreApplication::instance());
  }
  // Only the close event ends the program, after its shutdown steps.
  QApplication::setQuitOnLastWindowClosed(false);
  return true;
}

bool GuiCreateWindow(const std::string& title, int clientWidth, int clientHeight) {
  GuiState& s = State();
  if (s.window != nullptr || s.receiver == nullptr) return false;
  RestartTextHandover();
  s.closeRequested = false;
  s.centredWithFrame = false;
  s.window = new Window;
  s.window->setObjectName(QStringLiteral("MainWindow"));
  s.window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
  s.window->setWindowTitle(ToQt(title));
  s.window->setWindowIcon(QPixmap(thermometer_icon));
  s.window->setFixedSize(clientWidth, clientHeight);
  QPalette palette = s.window->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  s.window->setPalette(palette);
  s.window->setAutoFillBackground(true);
  CentreOnPrimaryScreen(s.window);
  return true;
}

void GuiCreateLabel(int id, int x, int y, int width, int height, const std::string& text) {
  auto* label = AddControl<QLabel>(id, x, y, width, height);
  if (label == nullptr) return;
  // Plain text and no buddy: "&" is shown as it stands and marks no access key.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  label->setFocusPolicy(Qt::NoFocus);
  label->setText(ToQt(text));
}

void GuiCreateDropDown(int id, int x, int y, int width, int height) {
  auto* list = AddControl<QComboBox>(id, x, y, width, height);
  if (list == nullptr) return;
  list->setEditable(false);
  list->setStyle(State().dropDownStyle);
  list->setFocusPolicy(Qt::StrongFocus);
  // Qt reports the user's picks as activated: each arrow key or wheel step
  // that changes the selection, and every click or Return on an item of the
  // opened list, the selected one too. A pick of the selected port is how
  // the user reopens it after the adapter was replugged, as the Win32 list
  // sends its change notification then. The program's selections never
  // raise activated.
  QObject::connect(list, &QComboBox::activated, list, [id](int) {
    const GuiState& s = State();
    void (*handler)() = s.changeHandlers[static_cast<std::size_t>(id)];
    if (s.programSelecting == 0 && handler != nullptr) handler();
  });
}

void GuiCreateReadOnlyField(int id, int x, int y, int width, int height, const std::string& text) {
  auto* field = AddControl<QLineEdit>(id, x, y, width, height);
  if (field == nullptr) return;
  field->setReadOnly(true);
  field->setFrame(true);
  field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  field->setFocusPolicy(Qt::StrongFocus);
  field->setText(ToQt(text));
}

void GuiSetTextColor(int id, Rgb color) {
  SetPaletteColor(Control(id), QPalette::Text, QPalette::WindowText, color);
}

void GuiSetBackgroundColor(int id, Rgb color) {
  QWidget* control = Control(id);
  SetPaletteColor(control, QPalette::Base, QPalette::Window, color);
  if (qobject_cast<QLabel*>(control) != nullptr) control->setAutoFillBackground(true);
}

int GuiCreateFont(const std::string& face, int points, bool bold) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || points <= 0) return -1;
  QFont font(ToQt(face));
  font.setStyleHint(QFont::SansSerif);
  // A character height in pixels, from the display's vertical resolution.
  font.setPixelSize(
      static_cast<int>(std::lround(points * screen->logicalDotsPerInchY() / kPointsPerInch)));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  GuiState& s = State();
  s.fonts.push_back(font);
  return static_cast<int>(s.fonts.size()) - 1;
}

void GuiSetFont(int id, int font) {
  QWidget* control = Control(id);
  const GuiState& s = State();
  if (control == nullptr || font < 0 || font >= static_cast<int>(s.fonts.size())) return;
  control->setFont(s.fonts[static_cast<std::size_t>(font)]);
}

void GuiShowWindow() {
  GuiState& s = State();
  if (s.window == nullptr) return;
  EndAtOnceOnDisplayLoss();
  s.window->showNormal();
  s.window->raise();
  s.window->activateWindow();
}

GuiEvent GuiWaitEvent() {
  GuiState& s = State();
  if (!s.closeRequested) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  if (!s.closeRequested) return GuiEvent::Other;
  s.closeRequested = false;
  return GuiEvent::Close;
}

void GuiBindChange(int id, void (*handler)()) {
  if (id < 0 || id >= kMaxControls) return;
  State().changeHandlers[static_cast<std::size_t>(id)] = handler;
}

// The session's signals close the window (session_end.h), so the handler is
// never needed here.
void GuiBindSessionEnd(void (*)()) {}

void GuiSetText(int id, const std::string& text) {
  if (std::this_thread::get_id() == State().uiThread) {
    ApplyText(id, text);
  } else {
    HandOverText(id, text, WakeUiThread);
  }
}

std::string GuiGetText(int id) {
  QWidget* control = Control(id);
  if (auto* label = qobject_cast<QLabel*>(control)) return FromQt(label->text());
  if (auto* field = qobject_cast<QLineEdit*>(control)) return FromQt(field->text());
  if (auto* list = qobject_cast<QComboBox*>(control)) {
    return list->currentIndex() < 0 ? std::string() : FromQt(list->currentText());
  }
  return {};
}

void GuiListClear(int id) {
  auto* list = qobject_cast<QComboBox*>(Control(id));
  if (list == nullptr) return;
  const ProgramSelection programSelection;
  list->clear();
}

void GuiListAppend(int id, const std::string& item) {
  auto* list = qobject_cast<QComboBox*>(Control(id));
  if (list == nullptr) return;
  const ProgramSelection programSelection;
  const int selected = list->currentIndex();
  list->addItem(ToQt(item));
  // Qt selects the first item put into an empty list; the program's list
  // keeps its selection as it was.
  list->setCurrentIndex(selected);
}

void GuiListSelectText(int id, const std::string& text) {
  if (auto* list = qobject_cast<QComboBox*>(Control(id))) SelectInList(list, text);
}

void GuiStopTextHandover() { StopTextHandover(); }

void GuiDestroy() {
  EndNormallyFromNowOn();
  GuiState& s = State();
  delete s.window;
  s.window = nullptr;
  s.controls.fill(nullptr);
  s.changeHandlers.fill(nullptr);
  s.fonts.clear();
  s.closeRequested = false;
}
