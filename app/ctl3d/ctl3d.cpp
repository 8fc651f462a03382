/*
 * Gives one thread's dialogs a grey, sunken look through a creation hook and a shared brush.
 * registerInstance must come first, because the other calls refuse to work without its brush. The
 * hook set by autoSubclass then puts dialogProc in front of each new dialog's own procedure, and
 * dialogProc changes the child controls' borders at WM_INITDIALOG. Colours take a separate path:
 * the dialog's owner asks controlColour for them.
 */
#include "app/ctl3d/ctl3d.h"

#include <memory>
#include <type_traits>

namespace ctl3d {
namespace {

// The classic grey face, whatever the colour scheme says: the look is the point.
constexpr COLORREF faceColour = RGB(192, 192, 192);
constexpr COLORREF textColour = RGB(0, 0, 0);
// Where a subclassed dialog keeps its own window procedure.
constexpr const char* previousProcProperty = "Ctl3dPreviousProc";

struct BrushDeleter {
  void operator()(HBRUSH brush) const { DeleteObject(brush); }
};
struct HookDeleter {
  void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};

// A non-null face counts as registered, and a non-null hook as subclassing switched on.
struct Kit {
  HINSTANCE instance = nullptr;
  std::unique_ptr<std::remove_pointer_t<HBRUSH>, BrushDeleter> face;
  std::unique_ptr<std::remove_pointer_t<HHOOK>, HookDeleter> hook;
};
Kit kit;

bool hasClass(HWND window, const char* name) {
  char found[16] = {};
  GetClassNameA(window, found, sizeof found);
  return lstrcmpiA(found, name) == 0;
}

bool isDialog(HWND window) { return hasClass(window, "#32770"); }
bool isEdit(HWND window) { return hasClass(window, "Edit"); }

void addEdge(HWND control, LONG_PTR removeStyle, LONG_PTR addExStyle) {
  SetWindowLongPtrA(control, GWL_STYLE, GetWindowLongPtrA(control, GWL_STYLE) & ~removeStyle);
  SetWindowLongPtrA(control, GWL_EXSTYLE, GetWindowLongPtrA(control, GWL_EXSTYLE) | addExStyle);
  // Windows keeps using the old frame until SWP_FRAMECHANGED makes it recalculate; position, size,
  // order and activation stay untouched.
  SetWindowPos(control, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Flat bordered fields become sunken; plain frames get a thin sunken edge.
void giveDepth(HWND dialog) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
    if (isEdit(child)) {
      // Style 0x50810080 contains WS_BORDER, so it becomes 0x50010080 plus the client edge; a
      // borderless edit field stays flat.
      if (style & WS_BORDER) addEdge(child, WS_BORDER, WS_EX_CLIENTEDGE);
    } else if (hasClass(child, "Static")) {
      // The type is a number, not a set of flags: 0x50000008 gives 8, SS_GRAYFRAME, while
      // 0x50020002 gives 2, SS_RIGHT, and gets no edge.
      const LONG_PTR type = style & SS_TYPEMASK;
      if (type == SS_GRAYFRAME || type == SS_BLACKFRAME || type == SS_WHITEFRAME)
        addEdge(child, 0, WS_EX_STATICEDGE);
    }
  }
}

LRESULT CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto previous = reinterpret_cast<WNDPROC>(GetPropA(window, previousProcProperty));
  // The last message a window gets: the property goes and the old procedure returns, which is why
  // it was read beforehand.
  if (message == WM_NCDESTROY) {
    RemovePropA(window, previousProcProperty);
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    return CallWindowProcA(previous, window, message, wParam, lParam);
  }
  const LRESULT result = CallWindowProcA(previous, window, message, wParam, lParam);
  // The controls exist once the dialog has been initialised, before it is shown.
  if (message == WM_INITDIALOG) giveDepth(window);
  return result;
}

void subclass(HWND dialog) {
  const LONG_PTR previous =
      SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&dialogProc));
  SetPropA(dialog, previousProcProperty, reinterpret_cast<HANDLE>(previous));
}

LRESULT CALLBACK creationHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && isDialog(reinterpret_cast<HWND>(wParam)))
    subclass(reinterpret_cast<HWND>(wParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

bool registerInstance(HINSTANCE instance) {
  // A repeated call keeps the first instance, the only one unregisterInstance accepts.
  if (kit.face) return true;
  kit.face.reset(CreateSolidBrush(faceColour));
  kit.instance = instance;
  return kit.face != nullptr;
}

bool autoSubclass(HINSTANCE) {
  if (!kit.face) return false;
  if (!kit.hook)
    kit.hook.reset(SetWindowsHookExA(WH_CBT, &creationHook, nullptr, GetCurrentThreadId()));
  return kit.hook != nullptr;
}

HBRUSH controlColour(UINT message, WPARAM dc, LPARAM control) {
  if (!kit.face) return nullptr;
  switch (message) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
      break;
    case WM_CTLCOLORSTATIC:
      // Disabled and read-only edit fields ask with this message too.
      if (isEdit(reinterpret_cast<HWND>(control))) return nullptr;
      break;
    default:
      return nullptr;
  }
  const auto hdc = reinterpret_cast<HDC>(dc);
  SetBkColor(hdc, faceColour);
  SetTextColor(hdc, textColour);
  // The kit still owns this brush, so the caller must not delete it.
  return kit.face.get();
}

bool unregisterInstance(HINSTANCE instance) {
  if (!kit.face || instance != kit.instance) return false;
  // Removes the hook and the brush; dialogs already subclassed keep dialogProc until they are
  // destroyed.
  kit = Kit{};
  return true;
}

}  // namespace ctl3d
