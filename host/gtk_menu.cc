// `vantlow --menu` (see gtk_menu.h): the desktop's front end of a plug-in
// session (session.h). One Popup holds the session (the selection, the
// plug-ins, the Menu Manager menu they filled) and the widgets that show
// it. The widgets are made from the Menu Manager menu, never from a copy of
// it: opening a submenu sends the populate event through the session and
// then makes that submenu's widgets afresh from what the plug-ins left in
// it.
#include "gtk_menu.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Carbon/Carbon.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "clipboard.h"
#include "display_text.h"
#include "exit_status.h"
#include "gtk_clipboard.h"
#include "gtk_dialog.h"
#include "holders.h"
#include "output.h"
#include "progress.h"
#include "session.h"
#include "terminal.h"
#include "utf8_text.h"
#include "words.h"

namespace vantlow::host {
namespace {

// How long the clipboard keeper may take to own the clipboard.
constexpr std::chrono::milliseconds kKeeperTimeout{5000};

// One line on standard error, after the program's name, for what comes
// before a session (the display).
void Say(const std::string &line) {
  std::cerr << "vantlow: " << line << std::endl;
}

// Tells the user, in a window, why no menu could be shown: the problems,
// one a line, for a user who started the program from a file manager and
// sees no standard error.
void ShowProblem(const std::vector<std::string> &problems) {
  std::string problem;
  for (const std::string &line : problems)
    problem += (problem.empty() ? "" : "\n") + line;
  GtkWidget *dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                             Tr("Vantlow cannot show its menu"));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", problem.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vantlow");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending())
    gtk_main_iteration_do(FALSE);
}

// ---- Escape while a calculation blocks the main loop (X11) ----

// GTK cannot see a key press while a plug-in computes on the main thread,
// so the key-state provider asks the display server itself, on a connection
// of its own: raw key presses (XInput 2.1 sends them to the root window
// whatever window or grab has the keyboard, so a quick tap between two polls
// is not missed) and, where XInput 2 is missing, the keys held right now.
struct KeyWatch {
  Display *display = nullptr;
  int xinputOpcode = -1; // -1: no raw events, only the held keys
  KeyCode escape = 0;
};
KeyWatch gKeys;

// Reads the raw presses that arrived since the last look; true when one was
// Escape.
bool EscapePressedSinceLastLook() {
  bool pressed = false;
  while (XPending(gKeys.display) > 0) {
    XEvent event;
    XNextEvent(gKeys.display, &event);
    XGenericEventCookie *cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != gKeys.xinputOpcode) continue;
    if (!XGetEventData(gKeys.display, cookie)) continue;
    if (cookie->evtype == XI_RawKeyPress &&
        static_cast<const XIRawEvent *>(cookie->data)->detail == gKeys.escape)
      pressed = true;
    XFreeEventData(gKeys.display, cookie);
  }
  return pressed;
}

Boolean EscapeHeld() {
  if (!gKeys.display || gKeys.escape == 0) return FALSE;
  if (gKeys.xinputOpcode >= 0 && EscapePressedSinceLastLook()) return TRUE;
  char keys[32];
  XQueryKeymap(gKeys.display, keys);
  return (keys[gKeys.escape / 8] >> (gKeys.escape % 8)) & 1 ? TRUE : FALSE;
}

// Forgets the keys pressed so far: an Escape that closed a submenu earlier
// must not cancel the next calculation. Called before each call into a
// plug-in, next to the host clearing the cancel latch.
void ForgetEarlierKeys() {
  if (gKeys.display && gKeys.xinputOpcode >= 0) EscapePressedSinceLastLook();
}

// The connection that EscapeHeld reads, open while this lives (X11 only).
// EscapeHeld is asked through the progress watch of each call into a
// plug-in (see Popup::BeforeCall), which is the platform's key-state
// provider for that call.
class EscapeWatch {
public:
  explicit EscapeWatch(GdkDisplay *display) {
    if (!GDK_IS_X11_DISPLAY(display)) return;
    gKeys.display = XOpenDisplay(gdk_display_get_name(display));
    if (!gKeys.display) return;
    gKeys.escape = XKeysymToKeycode(gKeys.display, XK_Escape);
    int event = 0, error = 0, opcode = 0;
    int major = 2, minor = 2;
    if (XQueryExtension(gKeys.display, "XInputExtension", &opcode, &event, &error) &&
        XIQueryVersion(gKeys.display, &major, &minor) == Success &&
        (major > 2 || (major == 2 && minor >= 1))) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawKeyPress);
      XIEventMask mask = {XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
      XISelectEvents(gKeys.display, DefaultRootWindow(gKeys.display), &mask, 1);
      XSync(gKeys.display, False);
      gKeys.xinputOpcode = opcode;
    }
  }
  ~EscapeWatch() {
    if (gKeys.display) XCloseDisplay(gKeys.display);
    gKeys = KeyWatch();
  }
  EscapeWatch(const EscapeWatch &) = delete;
  EscapeWatch &operator=(const EscapeWatch &) = delete;
};

// The "wait" pointer over a window while this lives, shown at once (the
// main loop does not run while the plug-in computes).
class BusyCursor {
public:
  explicit BusyCursor(GdkWindow *window) : window_(window) {
    if (!window_) return;
    g_object_ref(window_);
    GdkDisplay *display = gdk_window_get_display(window_);
    GdkCursor *cursor = gdk_cursor_new_from_name(display, "wait");
    if (!cursor) cursor = gdk_cursor_new_for_display(display, GDK_WATCH);
    gdk_window_set_cursor(window_, cursor);
    if (cursor) g_object_unref(cursor);
    gdk_display_flush(display);
  }
  ~BusyCursor() {
    if (!window_) return;
    gdk_window_set_cursor(window_, nullptr);
    gdk_display_flush(gdk_window_get_display(window_));
    g_object_unref(window_);
  }
  BusyCursor(const BusyCursor &) = delete;
  BusyCursor &operator=(const BusyCursor &) = delete;

private:
  GdkWindow *window_;
};

// ---- Letting the display breathe while a plug-in computes ----

// Drops what a user does with the pointer and the keys while a plug-in's
// call runs (a click or a pointer move over the menu must not choose or open
// anything then; Escape reaches the plug-in through EscapeHeld); everything
// else (drawing, placing, mapping windows) is handled as usual.
void DropInputWhileBusy(GdkEvent *event, gpointer) {
  switch (event->type) {
  case GDK_MOTION_NOTIFY:
  case GDK_BUTTON_PRESS:
  case GDK_2BUTTON_PRESS:
  case GDK_3BUTTON_PRESS:
  case GDK_BUTTON_RELEASE:
  case GDK_KEY_PRESS:
  case GDK_KEY_RELEASE:
  case GDK_SCROLL:
  case GDK_TOUCH_BEGIN:
  case GDK_TOUCH_UPDATE:
  case GDK_TOUCH_END:
  case GDK_TOUCH_CANCEL:
    return;
  default:
    gtk_main_do_event(event);
  }
}

void DispatchAsUsual(GdkEvent *event, gpointer) {
  gtk_main_do_event(event);
}

// One bounded pass over what is pending for the display (redrawing a label
// that changed, mapping a window), from inside a plug-in's call. Never
// nested: a pass started from within a pass does nothing. At most 50
// dispatches, so a flood of events cannot keep the calculation waiting.
void LetTheDisplayBreathe() {
  static bool passing = false;
  if (passing) return;
  passing = true;
  gdk_event_handler_set(&DropInputWhileBusy, nullptr, nullptr);
  for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
  gdk_event_handler_set(&DispatchAsUsual, nullptr, nullptr);
  gdk_display_flush(gdk_display_get_default());
  passing = false;
}

// Where the pointer is, on the root window of its screen.
GdkRectangle PointerRect(GdkWindow **root) {
  GdkDisplay *display = gdk_display_get_default();
  GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkScreen *screen = nullptr;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  if (root) *root = gdk_screen_get_root_window(screen);
  return GdkRectangle{x, y, 1, 1};
}

// A small window at the pointer holding one line of text: the placeholder
// that says the menu is being counted until the menu itself can be shown,
// and the short-lived label that says what was copied. Under Wayland, where
// a client cannot place a window, the compositor places it.
class PointerLabel {
public:
  PointerLabel(bool x11, const std::string &text) {
    window_ = gtk_window_new(x11 ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_TOOLTIP);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_title(GTK_WINDOW(window_), "Vantlow");
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "tooltip");
    label_ = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label_), 0);
    // Room for a growing count, so the window keeps its size as it changes.
    gtk_label_set_width_chars(GTK_LABEL(label_), 24);
    gtk_container_set_border_width(GTK_CONTAINER(window_), 8);
    gtk_container_add(GTK_CONTAINER(window_), label_);
    at_ = PointerRect(nullptr);
    if (x11) gtk_window_move(GTK_WINDOW(window_), at_.x, at_.y);
    gtk_widget_show_all(window_);
    LetTheDisplayBreathe();
  }
  ~PointerLabel() {
    gtk_widget_destroy(window_);
    gdk_display_flush(gdk_display_get_default());
  }
  PointerLabel(const PointerLabel &) = delete;
  PointerLabel &operator=(const PointerLabel &) = delete;

  void SetText(const std::string &text) { gtk_label_set_text(GTK_LABEL(label_), text.c_str()); }
  // Where it was put: the menu that replaces it opens there.
  const GdkRectangle &at() const { return at_; }

private:
  GtkWidget *window_;
  GtkWidget *label_;
  GdkRectangle at_;
};

// "Counting… 12,345 items" in the user's language.
std::string CountingText(const Progress &progress) {
  const unsigned long long items = progress.items;
  return Format(
      TrN("Counting… %'llu item", "Counting… %'llu items", static_cast<unsigned long>(items)),
      items);
}

// Says what was copied through the desktop's notification service, when one
// runs on the session bus. False when there is none or it refused.
bool NotifyCopied(const std::string &utf8) {
  if (!notify_is_initted() && !notify_init("Vantlow")) return false;
  char *name = nullptr;
  if (!notify_get_server_info(&name, nullptr, nullptr, nullptr)) return false;
  g_free(name);
  NotifyNotification *note =
      notify_notification_new(Tr("Copied to the clipboard"), utf8.c_str(), "edit-copy");
  notify_notification_set_timeout(note, 4000);
  GError *error = nullptr;
  const bool shown = notify_notification_show(note, &error);
  if (error) g_error_free(error);
  g_object_unref(note);
  return shown;
}

// How long the label that says what was copied stays, without a
// notification service.
constexpr guint kCopiedLabelMs = 1500;

gboolean QuitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
  return G_SOURCE_REMOVE;
}

class Popup;

// What a line of the menu does when chosen.
struct Line {
  Popup *popup;
  size_t owner; // the plug-in that added the top-level item above it
  UInt32 command;
  std::string text;
};

// A submenu as shown: its Menu Manager menu (one reference held) and the
// widget its items go in (a GtkMenu under X11, a box under Wayland).
struct Submenu {
  Popup *popup;
  size_t owner;
  MenuHolder menu;
  GtkWidget *container;
  bool populated = false;
};

class Popup : public ProgressFrontEnd {
public:
  // output: the program's own standard output.
  Popup(const Options &options, const ProgramOutput &output);
  ~Popup();
  Popup(const Popup &) = delete;
  Popup &operator=(const Popup &) = delete;
  int Run(std::unique_ptr<ClipboardKeeper> keeper);
  // True once the menu was on screen.
  bool shown() const { return shown_; }
  // Every problem said so far.
  const std::vector<std::string> &problems() const { return session_.problems(); }

private:
  // Around each call into a plug-in: Ctrl-C cancels, earlier keys are
  // forgotten, the pointer shows busy over busyWindow_ (the root window
  // when null), and a choice may open a window in GTK.
  void BeforeCall(PluginCallKind kind);
  void AfterCall(PluginCallKind kind);
  // The progress of a long call: on the placeholder while there is one,
  // else on the menu item whose submenu is being filled.
  void Show(const Progress &progress) override;
  void Clear() override;
  // The top of the popup: when the plug-ins' menu is one submenu and nothing
  // else, that submenu's lines at once under its title (filled in now, as a
  // user opening it would have it filled); otherwise the whole menu. Then
  // what went wrong for the user to see: left-out paths, failed plug-ins.
  void FillTop(GtkWidget *container);
  void AddProblems(GtkWidget *container);
  // Puts the items of menu into container; owner is the plug-in of every
  // item below the top level, or npos at the top (each item's own).
  void Fill(GtkWidget *container, MenuRef menu, size_t owner);
  void AddLine(GtkWidget *container, const std::string &text, UInt32 attributes, Line *line);
  void AddSubmenu(GtkWidget *container, const std::string &text, Submenu *submenu);
  void Populate(Submenu *submenu, GtkWidget *busy);
  void Choose(const Line *line);
  void Close();
  bool PopupAtPointer();
  bool PopupWindow();
  void ShowCopied(const std::string &utf8);
  int CarryOut(const Line &line);
  void CopyToDesktop(const std::string &utf8);
  void Say(const std::string &line) { session_.Say(line); }

  static void OnActivate(GtkMenuItem *, gpointer user);
  static void OnClicked(GtkButton *, gpointer user);
  static void OnSelect(GtkMenuItem *item, gpointer user);
  static void OnSubmenuShow(GtkWidget *menu, gpointer user);
  static void OnExpanded(GObject *expander, GParamSpec *, gpointer user);
  static void OnDeactivate(GtkMenuShell *, gpointer user);
  static gboolean OnQuitIdle(gpointer user);
  static gboolean OnWindowKey(GtkWidget *, GdkEventKey *event, gpointer user);
  static gboolean OnMenuKey(GtkWidget *, GdkEventKey *event, gpointer user);
  static gboolean OnFocusOut(GtkWidget *, GdkEvent *, gpointer user);
  static gboolean OnWindowDelete(GtkWidget *, GdkEvent *, gpointer user);

  const Options &options_;
  const ProgramOutput &output_;
  bool x11_ = true;
  std::optional<PluginCall> call_;
  std::optional<BusyCursor> busyCursor_;
  std::optional<GtkDialogRenderer> renderer_;
  std::optional<ProgressWatch> watch_;
  std::unique_ptr<PointerLabel> placeholder_; // until the menu is shown
  GtkWidget *countingItem_ = nullptr;         // the item whose submenu is being filled
  std::string countingItemText_;
  GtkWidget *busyWindow_ = nullptr; // where the pointer shows busy; null: the root window
  Session session_;
  std::deque<Line> lines_;       // stable addresses for the signal handlers
  std::deque<Submenu> submenus_; // likewise
  GtkWidget *popup_ = nullptr;   // the GtkMenu, or the Wayland window
  GMainLoop *loop_ = nullptr;
  const Line *chosen_ = nullptr;
  bool busy_ = false;
  bool shown_ = false;
  bool swallowEscape_ = false; // an Escape pressed during a populate is pending
  std::unique_ptr<ClipboardKeeper> keeper_;
};

Popup::Popup(const Options &options, const ProgramOutput &output)
    : options_(options), output_(output),
      session_(options,
               SessionHooks{[this](PluginCallKind kind) { BeforeCall(kind); },
                            [this](PluginCallKind kind) { AfterCall(kind); }},
               std::cerr) {}

Popup::~Popup() {
  if (popup_) gtk_widget_destroy(popup_);
  submenus_.clear();
  session_.Close();
}

void Popup::BeforeCall(PluginCallKind kind) {
  call_.emplace(nullptr, false);
  ForgetEarlierKeys();
  // Every call hears Escape (X11); a call that may measure also shows how
  // far it has got, the display breathing meanwhile (Show).
  const bool measures = kind == PluginCallKind::kExamine || kind == PluginCallKind::kPopulate;
  watch_.emplace(measures ? this : nullptr, gKeys.display ? &EscapeHeld : nullptr,
                 ProgressTiming{std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
  if (kind == PluginCallKind::kCleanup) return;
  // A plug-in may measure now (or open a window): show that the program is
  // busy.
  busyCursor_.emplace(busyWindow_ ? gtk_widget_get_window(busyWindow_)
                                  : gdk_get_default_root_window());
  if (kind == PluginCallKind::kPopulate) busy_ = true;
  if (kind == PluginCallKind::kSelect) renderer_.emplace();
}

void Popup::AfterCall(PluginCallKind) {
  watch_.reset();
  renderer_.reset();
  busy_ = false;
  busyCursor_.reset();
  call_.reset();
}

void Popup::Show(const Progress &progress) {
  const std::string counting = CountingText(progress);
  if (placeholder_) {
    placeholder_->SetText(counting);
  } else if (countingItem_) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(countingItem_),
                            (countingItemText_ + " \u2014 " + counting).c_str());
  }
  LetTheDisplayBreathe();
}

void Popup::Clear() {
  if (countingItem_)
    gtk_menu_item_set_label(GTK_MENU_ITEM(countingItem_), countingItemText_.c_str());
}

void Popup::FillTop(GtkWidget *container) {
  MenuRef menu = session_.menu();
  MenuRef only = nullptr;
  MenuItemAttributes attributes = 0;
  if (CountMenuItems(menu) == 1 && GetMenuItemAttributes(menu, 1, &attributes) == noErr &&
      !(attributes & kMenuItemAttrHidden) && GetMenuItemHierarchicalMenu(menu, 1, &only) == noErr &&
      only) {
    CFStringRef title = nullptr;
    std::string utf8;
    if (CopyMenuItemTextAsCFString(menu, 1, &title) == noErr && title) {
      utf8 = Utf8FromCFString(title);
      CFRelease(title);
    }
    AddLine(container, utf8, kMenuItemAttrSectionHeader, nullptr);
    const OSStatus err = session_.Populate(only);
    if (err != noErr && err != eventNotHandledErr)
      Say(Format(Tr("a submenu could not be opened (error %d)"), static_cast<int>(err)));
    // The Escape that cancelled the calculation is still queued, where it
    // would close the menu: it has done its work already.
    if (VPCancelLatchIsSet()) swallowEscape_ = true;
    Fill(container, only, session_.OwnerOf(0));
  } else {
    Fill(container, menu, static_cast<size_t>(-1));
  }
  AddProblems(container);
}

void Popup::AddProblems(GtkWidget *container) {
  std::vector<std::string> lines = session_.problems();
  for (const PluginReport &report : session_.plugins())
    if (report.status != noErr)
      lines.push_back(Format(Tr("%s failed (error %d)"), report.identifier.c_str(),
                             static_cast<int>(report.status)));
  if (lines.empty()) return;
  AddLine(container, "-", kMenuItemAttrSeparator, nullptr);
  for (const std::string &line : lines)
    AddLine(container, line, kMenuItemAttrDisabled, nullptr);
}

void Popup::Fill(GtkWidget *container, MenuRef menu, size_t owner) {
  const bool top = owner == static_cast<size_t>(-1);
  for (MenuItemIndex index = 1; index <= CountMenuItems(menu); ++index) {
    MenuItemAttributes attributes = 0;
    GetMenuItemAttributes(menu, index, &attributes);
    if (attributes & kMenuItemAttrHidden) continue;
    CFStringRef text = nullptr;
    std::string utf8;
    if (CopyMenuItemTextAsCFString(menu, index, &text) == noErr && text) {
      utf8 = Utf8FromCFString(text);
      CFRelease(text);
    }
    const size_t itemOwner = top ? session_.OwnerOf(index - 1u) : owner;
    MenuRef sub = nullptr;
    if (GetMenuItemHierarchicalMenu(menu, index, &sub) == noErr && sub) {
      RetainMenu(sub);
      Submenu &submenu = submenus_.emplace_back(Submenu{this, itemOwner, MenuHolder(sub), nullptr});
      AddSubmenu(container, utf8, &submenu);
      continue;
    }
    MenuCommand command = 0;
    GetMenuItemCommandID(menu, index, &command);
    Line &line = lines_.emplace_back(Line{this, itemOwner, command, utf8});
    AddLine(container, utf8, attributes, &line);
  }
}

void Popup::AddLine(GtkWidget *container, const std::string &text, UInt32 attributes, Line *line) {
  const bool separator = attributes & kMenuItemAttrSeparator;
  const bool header = attributes & kMenuItemAttrSectionHeader;
  const bool disabled = attributes & kMenuItemAttrDisabled;
  GtkWidget *widget;
  if (separator) {
    widget = x11_ ? gtk_separator_menu_item_new() : gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  } else if (header) {
    GtkWidget *label = gtk_label_new(nullptr);
    char *markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (x11_) {
      widget = gtk_menu_item_new();
      gtk_container_add(GTK_CONTAINER(widget), label);
    } else {
      widget = label;
      gtk_widget_set_margin_start(widget, 8);
    }
    gtk_widget_set_sensitive(widget, FALSE);
  } else if (x11_) {
    widget = gtk_menu_item_new_with_label(text.c_str());
    if (line) g_signal_connect(widget, "activate", G_CALLBACK(&Popup::OnActivate), line);
  } else if (!line) {
    widget = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
    gtk_widget_set_margin_start(widget, 8);
  } else {
    widget = gtk_button_new_with_label(text.c_str());
    gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
    if (GtkWidget *label = gtk_bin_get_child(GTK_BIN(widget)))
      gtk_label_set_xalign(GTK_LABEL(label), 0);
    g_signal_connect(widget, "clicked", G_CALLBACK(&Popup::OnClicked), line);
  }
  if (disabled || (!line && !separator)) gtk_widget_set_sensitive(widget, FALSE);
  if (x11_)
    gtk_menu_shell_append(GTK_MENU_SHELL(container), widget);
  else
    gtk_box_pack_start(GTK_BOX(container), widget, FALSE, FALSE, 0);
}

void Popup::AddSubmenu(GtkWidget *container, const std::string &text, Submenu *submenu) {
  if (x11_) {
    GtkWidget *item = gtk_menu_item_new_with_label(text.c_str());
    submenu->container = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu->container);
    // Until it is opened it shows what the plug-in put there at first.
    Fill(submenu->container, submenu->menu.get(), submenu->owner);
    g_signal_connect(item, "select", G_CALLBACK(&Popup::OnSelect), submenu);
    g_signal_connect(submenu->container, "show", G_CALLBACK(&Popup::OnSubmenuShow), submenu);
    g_signal_connect(submenu->container, "key-press-event", G_CALLBACK(&Popup::OnMenuKey), this);
    g_signal_connect(submenu->container, "key-release-event", G_CALLBACK(&Popup::OnMenuKey), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(container), item);
  } else {
    GtkWidget *expander = gtk_expander_new(text.c_str());
    submenu->container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_start(submenu->container, 12);
    gtk_container_add(GTK_CONTAINER(expander), submenu->container);
    g_signal_connect(expander, "notify::expanded", G_CALLBACK(&Popup::OnExpanded), submenu);
    gtk_box_pack_start(GTK_BOX(container), expander, FALSE, FALSE, 0);
  }
}

// Opens a submenu the first time: the plug-ins hear the populate event
// (and may measure now), then its widgets are made from the menu afresh.
void Popup::Populate(Submenu *submenu, GtkWidget *busy) {
  if (submenu->populated) return;
  submenu->populated = true;
  busyWindow_ = busy;
  const OSStatus err = session_.Populate(submenu->menu.get());
  busyWindow_ = nullptr;
  if (err != noErr && err != eventNotHandledErr)
    Say(Format(Tr("a submenu could not be opened (error %d)"), static_cast<int>(err)));
  // The Escape that cancelled the calculation is still queued for the menu,
  // where it would close it: it has done its work already.
  if (VPCancelLatchIsSet()) swallowEscape_ = true;
  GList *children = gtk_container_get_children(GTK_CONTAINER(submenu->container));
  for (GList *child = children; child; child = child->next)
    gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
  Fill(submenu->container, submenu->menu.get(), submenu->owner);
  gtk_widget_show_all(submenu->container);
}

void Popup::OnSelect(GtkMenuItem *item, gpointer user) {
  Submenu *submenu = static_cast<Submenu *>(user);
  Popup *popup = submenu->popup;
  popup->countingItem_ = GTK_WIDGET(item);
  const char *label = gtk_menu_item_get_label(item);
  popup->countingItemText_ = label ? label : "";
  popup->Populate(submenu, gtk_widget_get_toplevel(GTK_WIDGET(item)));
  popup->countingItem_ = nullptr;
}

void Popup::OnSubmenuShow(GtkWidget *menu, gpointer user) {
  Submenu *submenu = static_cast<Submenu *>(user);
  submenu->popup->Populate(submenu, gtk_widget_get_toplevel(menu));
}

void Popup::OnExpanded(GObject *expander, GParamSpec *, gpointer user) {
  if (!gtk_expander_get_expanded(GTK_EXPANDER(expander))) return;
  Submenu *submenu = static_cast<Submenu *>(user);
  submenu->popup->Populate(submenu, gtk_widget_get_toplevel(GTK_WIDGET(expander)));
}

void Popup::Choose(const Line *line) {
  chosen_ = line;
  if (!x11_) Close(); // a GtkMenu closes itself and says so (deactivate)
}

void Popup::Close() {
  if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

void Popup::OnActivate(GtkMenuItem *, gpointer user) {
  const Line *line = static_cast<const Line *>(user);
  line->popup->Choose(line);
}

void Popup::OnClicked(GtkButton *, gpointer user) {
  const Line *line = static_cast<const Line *>(user);
  line->popup->Choose(line);
}

// A GtkMenu is deactivated before the chosen item is activated: the loop
// ends once both have happened.
void Popup::OnDeactivate(GtkMenuShell *, gpointer user) {
  g_idle_add(&Popup::OnQuitIdle, user);
}

gboolean Popup::OnQuitIdle(gpointer user) {
  static_cast<Popup *>(user)->Close();
  return G_SOURCE_REMOVE;
}

gboolean Popup::OnWindowKey(GtkWidget *widget, GdkEventKey *event, gpointer user) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  if (OnMenuKey(widget, event, user)) return TRUE;
  static_cast<Popup *>(user)->Close();
  return TRUE;
}

// Drops the Escape (press and release) that cancelled a calculation.
gboolean Popup::OnMenuKey(GtkWidget *, GdkEventKey *event, gpointer user) {
  Popup *popup = static_cast<Popup *>(user);
  if (event->keyval != GDK_KEY_Escape || !popup->swallowEscape_) return FALSE;
  if (event->type == GDK_KEY_RELEASE) popup->swallowEscape_ = false;
  return TRUE;
}

gboolean Popup::OnFocusOut(GtkWidget *, GdkEvent *, gpointer user) {
  Popup *popup = static_cast<Popup *>(user);
  if (!popup->busy_) popup->Close();
  return FALSE;
}

gboolean Popup::OnWindowDelete(GtkWidget *, GdkEvent *, gpointer user) {
  static_cast<Popup *>(user)->Close();
  return TRUE;
}

// Under X11: a popup menu at the pointer. The grab can fail for a moment
// while the file manager's own menu is still closing, so it is tried again
// for about half a second.
bool Popup::PopupAtPointer() {
  popup_ = gtk_menu_new();
  FillTop(popup_);
  gtk_widget_show_all(popup_);
  g_signal_connect(popup_, "deactivate", G_CALLBACK(&Popup::OnDeactivate), this);
  g_signal_connect(popup_, "key-press-event", G_CALLBACK(&Popup::OnMenuKey), this);
  g_signal_connect(popup_, "key-release-event", G_CALLBACK(&Popup::OnMenuKey), this);

  GdkDisplay *display = gdk_display_get_default();
  GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  for (int attempt = 0; attempt < 10; ++attempt) {
    GdkWindow *root = nullptr;
    // Where the placeholder was, so that it becomes the menu.
    GdkRectangle at = PointerRect(&root);
    if (placeholder_) at = placeholder_->at();
    const gint x = at.x, y = at.y;
    // No event opened this menu; a button press at the pointer stands in
    // for the one a file manager would have had.
    GdkEvent *trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = trigger->button.x_root = x;
    trigger->button.y = trigger->button.y_root = y;
    trigger->button.button = 3;
    gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_rect(GTK_MENU(popup_), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    if (gtk_widget_get_visible(popup_)) {
      placeholder_.reset();
      return true;
    }
    g_usleep(50000);
    while (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
  }
  return false;
}

// Under Wayland: a small window the compositor places, one line per item,
// submenus opening in place.
bool Popup::PopupWindow() {
  popup_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(popup_), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(popup_), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  gtk_window_set_keep_above(GTK_WINDOW(popup_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(popup_), FALSE);
  gtk_window_set_title(GTK_WINDOW(popup_), "Vantlow");
  gtk_widget_set_size_request(popup_, 240, -1);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), 4);
  gtk_container_add(GTK_CONTAINER(popup_), box);
  FillTop(box);
  placeholder_.reset();
  g_signal_connect(popup_, "key-press-event", G_CALLBACK(&Popup::OnWindowKey), this);
  g_signal_connect(popup_, "key-release-event", G_CALLBACK(&Popup::OnMenuKey), this);
  g_signal_connect(popup_, "focus-out-event", G_CALLBACK(&Popup::OnFocusOut), this);
  g_signal_connect(popup_, "delete-event", G_CALLBACK(&Popup::OnWindowDelete), this);
  gtk_widget_show_all(popup_);
  gtk_window_present(GTK_WINDOW(popup_));
  return true;
}

int Popup::Run(std::unique_ptr<ClipboardKeeper> keeper) {
  keeper_ = std::move(keeper);
  x11_ = GDK_IS_X11_DISPLAY(gdk_display_get_default());
  // Something at the pointer at once, whatever the selection: it says the
  // selection is being counted, and how far, until the menu replaces it.
  placeholder_ = std::make_unique<PointerLabel>(x11_, Tr("Counting…"));
  const int status = session_.Open();
  if (!session_.ready()) {
    placeholder_.reset();
    return status;
  }

  if (!(x11_ ? PopupAtPointer() : PopupWindow())) {
    placeholder_.reset();
    Say(Tr("the menu could not be shown: another program holds the pointer"));
    return kExitFailed;
  }
  shown_ = true;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  // The menu goes before the choice is carried out, which may take time or
  // open a window of its own.
  gtk_widget_destroy(popup_);
  popup_ = nullptr;
  gdk_display_flush(gdk_display_get_default());
  while (gtk_events_pending())
    gtk_main_iteration_do(FALSE);

  if (!chosen_) return status;
  const int chosenStatus = CarryOut(*chosen_);
  return chosenStatus != kExitSuccess ? chosenStatus : status;
}

int Popup::CarryOut(const Line &line) {
  const ChoiceOutcome outcome = session_.Choose(line.owner, line.command, line.text);
  if (outcome.exitStatus != kExitSuccess || !outcome.copied) return outcome.exitStatus;
  // Shown on standard output too, for a user who started it from a
  // terminal; a launcher's closed output is no failure of the choice.
  output_.Write(CopiedText(*outcome.copied));
  if (!options_.noClipboard) CopyToDesktop(UnixLineEnds(*outcome.copied));
  ShowCopied(UnixLineEnds(*outcome.copied));
  return kExitSuccess;
}

// The user sees what was copied: a desktop notification when a notification
// service runs, otherwise a label at the pointer for a moment.
void Popup::ShowCopied(const std::string &utf8) {
  if (NotifyCopied(utf8)) return;
  PointerLabel label(x11_, Format(Tr("Copied: %s"), utf8.c_str()));
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(kCopiedLabelMs, &QuitLoop, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// The text goes on CLIPBOARD and stays there after the program ends: a
// clipboard manager takes it when one runs; otherwise the keeper serves it.
// Under Wayland the compositor's own tool (wl-copy) does that.
void Popup::CopyToDesktop(const std::string &utf8) {
  if (!x11_) {
    ClipboardResult result = CopyToClipboard(utf8, ClipboardSettings::FromEnvironment(-1));
    Say(result.Describe());
    return;
  }
  GdkDisplay *display = gdk_display_get_default();
  if (gdk_display_supports_clipboard_persistence(display)) {
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, utf8.data(), static_cast<gint>(utf8.size()));
    gtk_clipboard_store(clipboard);
    Say(Tr("copied to the clipboard (kept by the clipboard manager)"));
    return;
  }
  if (keeper_ && keeper_->Serve(utf8, kKeeperTimeout)) {
    Say(Tr("copied to the clipboard (served in the background until another program takes it)"));
    return;
  }
  Say(Tr("not copied to the clipboard: no clipboard manager runs and the background process "
         "that would keep it could not take the clipboard"));
}

} // namespace

int RunGtkMenu(const Options &options) {
  const char *x11 = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    Say(Tr("--menu needs a desktop display (X11 or Wayland), and there is none"));
    return kExitUsage;
  }
  // The keeper is forked before GTK starts a thread or talks to a display.
  std::unique_ptr<ClipboardKeeper> keeper;
  if (!options.noClipboard) keeper = ClipboardKeeper::Start();
  // The locale is set already (RunVantlow), with its stand-ins for a
  // language whose locale is not installed; GTK would set it again and
  // warn on standard error that the locale is missing.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    Say(Tr("--menu cannot open the desktop display"));
    return kExitUsage;
  }
  // The plug-ins' log lines (standard output) go to standard error; the
  // program's own output keeps the original standard output.
  ProgramOutput output;
  output.Take();
  InstallSignalHandlers();
  EscapeWatch escape(gdk_display_get_default());
  Popup popup(options, output);
  const int status = popup.Run(std::move(keeper));
  if (!popup.shown() && status != kExitSuccess && !popup.problems().empty())
    ShowProblem(popup.problems());
  return status;
}

} // namespace vantlow::host
