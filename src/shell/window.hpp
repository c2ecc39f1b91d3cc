#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/version.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_session.hpp"

namespace kr::shell {

inline constexpr const char* WINDOW_TITLE = PRODUCT_NAME;
inline constexpr const char* WINDOW_LABEL = "main";

// The page's background, which a window shows while its page is on the way:
// light, or dark under a dark desktop theme (the page follows it too).
inline constexpr const char* PAGE_BACKGROUND = "#f9fafb";
inline constexpr const char* PAGE_BACKGROUND_DARK = "#111827";

struct WindowOptions {
  bool start_hidden = false;  // --minimized: live in the tray until "Anzeigen"
  bool automation = false;    // --automation: may be driven by WebKitWebDriver
  // How long the page outlives a hidden window; none: as long as the window.
  std::optional<std::chrono::milliseconds> release_after;
  // The page was released, its record handed over: the window process ends.
  std::function<void(const nlohmann::json& record)> released;
  // An event that waited for the page has reached it.
  std::function<void(const std::string& event)> delivered;
  // The record an earlier page handed over.
  nlohmann::json record;
  // Ctrl+Q: the user asks the program to end, as the tray's "Beenden".
  std::function<void()> quit;
};

// Opens WebKit's side of the display without a GL driver (see window.cpp).
// Call once, after gtk_init and before the program starts threads of its
// own: it changes the environment for a moment.
void open_webkit_display_without_gl();

// The one window, in a process of its own. Closing it only hides it. Its
// page (the web view and WebKit's processes) is made when the window is
// shown or an event must reach it; once the window has been hidden for
// `release_after` with no call of the page in flight, the page hands over
// what it shows (PageSession) and `released` ends the process. All members
// are called on the GTK thread.
class MainWindow {
 public:
  // The page's calls go to `commands`, which gets the page's own two as
  // well; their answers reach the page through `gtk`, the program's one
  // way onto the GTK thread. Both outlive the window.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(
      Commands& commands, std::shared_ptr<MainQueue> gtk, WindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  // Shows the window at once and gives it the input focus; a released page
  // is made again right after.
  void present() noexcept;
  // Hands an event to the page's listeners. The payload keeps its keys in
  // the order the owning module wrote them.
  void emit(std::string event, const nlohmann::ordered_json& payload = nullptr,
            Unheard unheard = Unheard::Lost) noexcept;
  // Without a tray to bring it back, closing (the button, Ctrl+W, Escape)
  // minimises the window instead of hiding it.
  void set_close_minimizes(bool minimizes) noexcept { close_minimizes_ = minimizes; }

 private:
  MainWindow(Commands& commands, std::shared_ptr<MainQueue> gtk, WindowOptions options);
  std::expected<void, std::string> build();
  std::expected<void, std::string> prepare_context();
  void create_page();
  void release_page() noexcept;
  void drop_page() noexcept;
  // The page in the view is gone or starts anew.
  void page_gone() noexcept;
  // Hands an event to the page that is there now, shown or hidden.
  void send_now(std::string_view event, const nlohmann::ordered_json& payload) noexcept;
  void schedule_release(std::chrono::milliseconds delay) noexcept;
  bool visible() const;

  static gboolean on_release_due(gpointer self) noexcept;
  static gboolean on_create_due(gpointer self) noexcept;
  static void on_collected(GObject* view, GAsyncResult* result, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_hide(GtkWidget* widget, gpointer self) noexcept;

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer self) noexcept;
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self) noexcept;
  void close() noexcept;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept;
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self) noexcept;
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session,
                                           gpointer self) noexcept;
  static void on_view_close(WebKitWebView* view, gpointer self) noexcept;

  PageSession session_;
  WindowOptions options_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GObjectPtr<WebKitSettings> settings_;
  GtkWidget* window_ = nullptr;    // owned: destroyed with us
  WebKitWebView* view_ = nullptr;  // weak: automation may destroy it first
  bool close_minimizes_ = false;
  SignalConnection automation_started_;
  SignalConnection message_received_;
  Commands& commands_;
  // Answers of the page's calls on their way to the GTK thread.
  std::shared_ptr<MainQueue> gtk_;
  // Calls of the page not answered yet: a page is never released with one.
  int in_flight_ = 0;
  SignalConnection hidden_;
  // The page's process ended while the window was hidden.
  bool page_crashed_ = false;
  SourceId release_timer_;
  SourceId create_idle_;
  // Ends a collection of the page's record still under way when we go.
  GObjectPtr<GCancellable> collecting_;
};

}  // namespace kr::shell
