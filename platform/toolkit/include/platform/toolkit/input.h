// The toolkit's input: the mouse, the keyboard, the devices of widgets and the application
// device, and the entry points through which a drawing backend (or a test) delivers input.
//
// Pointer events. A press goes to the topmost shown widget under the pointer, when it and its
// ancestors are sensitive; the move and the release while a button is held go to the widget that
// got the press (the capture), wherever the pointer is. A widget that holds the grab gets every
// pointer event. A widget with an outside-mouse setting also gets that kind of event when the
// pointer is outside it. While the application has a modal client, a pointer event for a widget
// outside the modal client is refused, unless the modal client asks for it (grab, outside-mouse
// setting or its device's grab value); so is every key, but the global key hook sees it. Entering and leaving a widget run WSEV_MOUSE_IN and
// WSEV_MOUSE_OUT. While an event is delivered, the mouse's target button is that event's button;
// the mouse status holds the buttons down.
//
// Keys. A typed character has the code of its byte + 0x100; the keys 0x08 (back space), 0x0D
// (enter), 0x1B (escape), 0x25 (left), 0x27 (right) and 0x60-0x69 (keypad 0-9) have their own
// codes; any other code is delivered as it is. The global key hook sees every key first (an
// answer of 0 swallows it); then, for a press, the focused widget's WSEV_KEY_HOOK procedures,
// where `WSGIappKeyboard()->setKey(0)` swallows it; then the focused widget itself (`onKey`).
// While a modal dialog is up (the dialog focus), a key for which no widget inside it has the
// focus goes to the dialog's `onKey`, and so do Return and Escape pressed after the focused widget
// inside it took them, when the dialog is still up.
#ifndef PLATFORM_TOOLKIT_INPUT_H
#define PLATFORM_TOOLKIT_INPUT_H

#include "platform/toolkit/object.h"

// Mouse buttons, as bits of the status and values of the target button.
enum {
  WS_MOUSE_BTN1 = 0x100,  // left
  WS_MOUSE_BTN2 = 0x200,  // middle
  WS_MOUSE_BTN3 = 0x400,  // right
};

// Key codes of their own.
enum {
  WSK_BackSpace = 0x08,
  WSK_Return = 0x0D,
  WSK_Escape = 0x1B,
  WSK_Left = 0x25,
  WSK_Right = 0x27,
  WSK_KP_0 = 0x60,  // keypad 0; keypad 9 is 0x69
  WSK_CHAR = 0x100, // + the byte of a typed character
};

// Keys of a device's values.
enum {
  WSD_MOUSE_GRAB = 0x20,  // bool: the device's widget holds the grab
};

// A widget's device: where its window and its event mask live.
class WSDdev {
 public:
  explicit WSDdev(WSCbase* owner) : owner_(owner) {}
  WSCbase* getOwner() const { return owner_; }
  // The native id of the window the widget is drawn in; 0 until that window exists.
  long getWindowResource() const;
  // Whether the window exists.
  bool getReady() const { return getWindowResource() != 0; }
  // Bit `1 << trigger` for each event the widget takes; every bit is set at first.
  void setEnableEventBit(long mask) { mask_ = mask; }
  long getEnableEventBit() const { return mask_; }
  // Values by key: WSD_MOUSE_GRAB (a bool). False for another key.
  bool setValue(long key, const void* value);
  bool getValue(long key, void* value) const;

 private:
  WSCbase* owner_;
  long mask_ = ~0L;
  bool grab_ = false;
};

class WSDmouse {
 public:
  // The pointer on the screen, or relative to `widget`'s top-left corner.
  void getMousePosition(short* x, short* y, const WSCbase* widget = nullptr) const;
  // The buttons held down (WS_MOUSE_BTN bits).
  long getMouseStatus() const { return status_; }
  void setStatus(long status) { status_ = status; }
  // The button of the event being delivered.
  long getTargetBtn() const { return target_; }
  void setTargetBtn(long button) { target_ = button; }

 private:
  friend struct InputState;
  long x_ = 0, y_ = 0;
  long status_ = 0;
  long target_ = 0;
};

class WSDkeyboard {
 public:
  // A global key hook: (key, pressed) → 0 swallows the key, anything else lets it go on.
  using KeyHook = long (*)(long key, unsigned char pressed);
  // The key being delivered; a WSEV_KEY_HOOK procedure that sets 0 swallows it.
  long getKey() const { return key_; }
  void setKey(long key) { key_ = key; }
  void setGlobalKeyHook(KeyHook hook) { hook_ = hook; }
  KeyHook getGlobalKeyHook() const { return hook_; }

 private:
  long key_ = 0;
  KeyHook hook_ = nullptr;
};

// The application device: the modal client, the dialog focus, the screen and the GUI policy.
class WSDappDev {
 public:
  // While set, input goes only to it and its descendants (see above).
  void setModalClient(WSCbase* client) { modal_ = WSChandle<WSCbase>(client); }
  WSCbase* getModalClient() const { return modal_.get(); }
  // The modal dialog shown last and still up; null when none is.
  void setDialogFocus(WSCbase* dialog) { dialog_ = WSChandle<WSCbase>(dialog); }
  WSCbase* getDialogFocus() const { return dialog_.get(); }
  long getWidth() const { return width_; }
  long getHeight() const { return height_; }
  void setScreenSize(long width, long height);
  // Bit 1 (value 2): draw menus with the thicker frame.
  long getGuiPolicy() const { return policy_; }
  void setGuiPolicy(long policy) { policy_ = policy; }

 private:
  WSChandle<WSCbase> modal_;
  WSChandle<WSCbase> dialog_;
  long width_ = 1280, height_ = 1024;
  long policy_ = 0;
};

WSDmouse* WSGIappMouse();
WSDkeyboard* WSGIappKeyboard();
WSDappDev* WSGIappDev();

namespace platform::toolkit::input {

// The pointer moved to (x, y) on the screen (any values; the pointer is kept where it is said
// to be).
void pointer_move(long x, long y);
// A button (WS_MOUSE_BTN1, 2 or 3) went down or up at the pointer. A release of a button not
// down is ignored.
void pointer_press(long button);
void pointer_release(long button);
// A key went down or up.
void key_press(long key);
void key_release(long key);
// The window manager asks `window` to close.
void close_request(WSCbase* window);
// Forgets the pointer's state (position, buttons, capture, hover, grab); the model's reset.
void reset();

}  // namespace platform::toolkit::input

#endif  // PLATFORM_TOOLKIT_INPUT_H
