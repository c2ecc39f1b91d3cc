#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/version.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gobject_ptr.hpp"

namespace kr::shell {

inline constexpr const char* WINDOW_TITLE = PRODUCT_NAME;
inline constexpr const char* WINDOW_LABEL = "main";

struct WindowOptions {
  bool start_hidden = false;  // --minimized: live in the tray until "Anzeigen"
  bool automation = false;    // --automation: may be driven by WebKitWebDriver
};

// The one window with the page. Closing it only hides it; it lives until the
// program ends. All members are called on the GTK thread.
class MainWindow {
 public:
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(Dispatcher& dispatcher,
                                                                        WindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  // Shows the window and gives it the input focus.
  void present() noexcept;
  // Hands an event to the page's listeners; lost when the page has none.
  void emit(std::string_view event, const nlohmann::json& payload) noexcept;

  GtkWindow* window() const { return GTK_WINDOW(window_); }

 private:
  MainWindow(Dispatcher& dispatcher, WindowOptions options);
  std::expected<void, std::string> build();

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

  Dispatcher& dispatcher_;
  WindowOptions options_;
  WebKitWebContext* context_ = nullptr;  // the default context, not owned
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWidget* window_ = nullptr;    // owned: destroyed with us
  WebKitWebView* view_ = nullptr;  // weak: automation may destroy it first
  SignalConnection automation_started_;
  SignalConnection message_received_;
};

}  // namespace kr::shell
