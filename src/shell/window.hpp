#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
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

// The page's background, which a window shows while its page is on the way.
inline constexpr const char* PAGE_BACKGROUND = "#f9fafb";

struct WindowOptions {
  bool start_hidden = false;  // --minimized: live in the tray until "Anzeigen"
  bool automation = false;    // --automation: may be driven by WebKitWebDriver
  // How long the page outlives a hidden window; none: as long as the program.
  std::optional<std::chrono::milliseconds> release_after;
};

// What becomes of an event while no page listens for it.
enum class Unheard {
  Lost,   // the state's news: a page made later asks for the state itself
  Waits,  // a request of the tray: a page is made, and it gets it once it listens
};

// Opens WebKit's side of the display without a GL driver (see window.cpp).
// Call once, after gtk_init and before the program starts threads of its
// own: it changes the environment for a moment.
void open_webkit_display_without_gl();

// The one window. Closing it only hides it; it lives until the program ends.
// Its page (the web view and WebKit's processes) lives only while needed:
// made when the window is shown or an event must reach it, released when the
// window has been hidden for `release_after` with no call of the page in
// flight. What the page hands over before release is given back to the next
// one (PageSession). All members are called on the GTK thread.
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
  static gboolean on_trim_due(gpointer self) noexcept;

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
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
  GObjectPtr<WebKitWebContext> context_;  // the current page's
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GObjectPtr<WebKitSettings> settings_;
  GtkWidget* window_ = nullptr;    // owned: destroyed with us
  WebKitWebView* view_ = nullptr;  // weak: automation may destroy it first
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
  SourceId trim_timer_;
  // Ends a collection of the page's record still under way when we go.
  GObjectPtr<GCancellable> collecting_;
};

}  // namespace kr::shell
