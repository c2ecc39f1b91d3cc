#include "shell/window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/translate.hpp"
#include "common/version.hpp"
#include "shell/bridge.hpp"
#include "shell/icon.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_scheme.hpp"
#include "shell/paths.hpp"

namespace kr::shell {
namespace {

// Whether the desktop's theme is dark, as WebKit decides for the page's
// prefers-color-scheme: the theme's dark variant asked for, or a dark theme.
bool dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const bool dark_name =
      name != nullptr && std::string_view(name).find("dark") != std::string_view::npos;
  g_free(name);
  const char* forced = std::getenv("GTK_THEME");
  return prefer_dark || dark_name ||
         (forced != nullptr && std::string_view(forced).ends_with(":dark"));
}

const char* page_background() {
  return dark_theme() ? PAGE_BACKGROUND_DARK : PAGE_BACKGROUND;
}

using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;

// One answer on its way to the page; owns a reference on the reply and on
// the JavaScript context, released on the GTK thread whether it was sent or
// dropped.
class PendingAnswer {
 public:
  PendingAnswer(JSCContext* context, WebKitScriptMessageReply* reply, std::string json)
      : context_(context), reply_(reply), json_(std::move(json)) {}
  PendingAnswer(PendingAnswer&& other) noexcept
      : context_(std::exchange(other.context_, nullptr)),
        reply_(std::exchange(other.reply_, nullptr)),
        json_(std::move(other.json_)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  PendingAnswer& operator=(PendingAnswer&&) = delete;
  ~PendingAnswer() {
    if (context_) g_object_unref(context_);
    if (reply_) webkit_script_message_reply_unref(reply_);
  }

  void send() noexcept {
    // The answer crosses to the page as its JSON text, which the bridge
    // script parses: a string is copied as it is, while an object built here
    // would be serialized member by member (ten times slower for a full history).
    const auto value = adopt(jsc_value_new_string(context_, json_.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
  std::string json_;
};

// A page busy in the middle of a sequence is asked again this much later.
constexpr auto RELEASE_RETRY = std::chrono::seconds(1);

// Runs on whatever thread answered; only the GTK thread touches WebKit.
// `sent` runs on the GTK thread once the answer went out.
void post_answer(MainQueue& queue, JSCContext* context, WebKitScriptMessageReply* reply,
                 const nlohmann::ordered_json& payload,
                 std::move_only_function<void()> sent = {}) noexcept {
  std::string json;
  try {
    json = to_js_json(payload);
  } catch (...) {
    json = R"({"ok":false,"error":"out of memory"})";
  }
  try {
    queue.post([answer = PendingAnswer(context, reply, std::move(json)),
                sent = std::move(sent)]() mutable {
      answer.send();
      if (sent) sent();
    });
  } catch (...) {
    // Out of memory: the references leak, nothing else.
  }
}

}  // namespace

MainWindow::MainWindow(Commands& commands, std::shared_ptr<MainQueue> gtk, WindowOptions options)
    : session_(commands,
               [this](const std::string& event) {
                 send_now(event, nullptr);
                 if (options_.delivered) options_.delivered(event);
               }),
      options_(std::move(options)),
      commands_(commands),
      gtk_(std::move(gtk)) {
  session_.restore(std::move(options_.record));
}

MainWindow::~MainWindow() {
  // Answers still on their way would reach a page that is about to go; the
  // program has closed its queue, so they are dropped there, on the GTK
  // thread, while the view still exists.
  if (collecting_) g_cancellable_cancel(collecting_.get());
  automation_started_.disconnect();
  message_received_.disconnect();
  hidden_.disconnect();
  if (window_) gtk_widget_destroy(window_);
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(
    Commands& commands, std::shared_ptr<MainQueue> gtk, WindowOptions options) {
  std::unique_ptr<MainWindow> window(new MainWindow(commands, std::move(gtk), std::move(options)));
  if (auto built = window->build(); !built) return std::unexpected(built.error());
  return window;
}

void open_webkit_display_without_gl() {
  // WebKit's UI side opens an EGL display once per process, when its first
  // settings object is made, to show pages drawn by the GPU. Ours is painted
  // in software (acceleration NEVER) and arrives as shared memory, yet
  // opening the display loads the GL driver with LLVM (some 30 MB) into the
  // tray process for good. With no EGL vendor to be found at that moment,
  // WebKit does without; the web process, started later, sees the
  // environment as it was and opens its own.
  constexpr const char* VENDORS = "__EGL_VENDOR_LIBRARY_FILENAMES";
  const char* user_value = g_getenv(VENDORS);
  const std::optional<std::string> saved =
      user_value ? std::optional<std::string>(user_value) : std::nullopt;
  g_setenv(VENDORS, "/dev/null", TRUE);
  g_object_unref(webkit_settings_new());
  if (saved) {
    g_setenv(VENDORS, saved->c_str(), TRUE);
  } else {
    g_unsetenv(VENDORS);
  }
}

std::expected<void, std::string> MainWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, WINDOW_LABEL);
  gtk_window_set_role(GTK_WINDOW(window_), WINDOW_LABEL);
  gtk_window_set_title(GTK_WINDOW(window_), WINDOW_TITLE);
  gtk_window_set_default_size(GTK_WINDOW(window_), 420, 580);
  GdkGeometry minimum{};
  minimum.min_width = 380;
  minimum.min_height = 500;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  if (icon_theme_has(APP_ID)) {
    gtk_window_set_icon_name(GTK_WINDOW(window_), APP_ID);
  } else if (auto icon = app_icon()) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  }
  // Shown before its page is there, the window already wears the page's colour.
  auto css = adopt(gtk_css_provider_new());
  const std::string rule =
      std::string("window#") + WINDOW_LABEL + " { background-color: " + page_background() + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  hidden_ = SignalConnection(window_, g_signal_connect(window_, "hide", G_CALLBACK(on_hide), this));

  // WebDriver reaches the program through the context: it exists from the
  // start, while the page is made only when shown or asked for.
  if (options_.automation) {
    if (auto ready = prepare_context(); !ready) return ready;
  }
  if (options_.start_hidden) {
    gtk_widget_realize(window_);
  } else {
    present();
  }
  return {};
}

std::expected<void, std::string> MainWindow::prepare_context() {
  if (!content_manager_) {
    auto manager = adopt(webkit_user_content_manager_new());
    const std::string allowed = std::string(ORIGIN) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    const std::string source(BRIDGE_SCRIPT);
    const UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(manager.get(), script.get());
    const std::string signal =
        std::string("script-message-with-reply-received::") + std::string(MESSAGE_HANDLER);
    SignalConnection received(manager.get(), g_signal_connect(manager.get(), signal.c_str(),
                                                              G_CALLBACK(on_message), this));
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager.get(), std::string(MESSAGE_HANDLER).c_str(), nullptr)) {
      return std::unexpected("the command bridge could not be registered");
    }
    content_manager_ = std::move(manager);
    message_received_ = std::move(received);

    settings_ = adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings_.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings_.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), FALSE);
    // One small form that stays open for days: software painting keeps the
    // page process about 70 MB smaller than a GL compositor, and the window
    // never shows anything that would need one.
    webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (context_) return {};
  // The default context is enough: the page's release ends this process,
  // and WebKit's helper processes with it.
  context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default())));
  webkit_web_context_register_uri_scheme(context_.get(), std::string(SCHEME).c_str(),
                                         serve_page_file, nullptr, nullptr);
  // The page speaks the language of the program's catalogue (navigator.language).
  const std::string language(ui_language());
  const char* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context_.get(), languages);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    automation_started_ =
        SignalConnection(context_.get(), g_signal_connect(context_.get(), "automation-started",
                                                          G_CALLBACK(on_automation_started), this));
  }
  return {};
}

void MainWindow::create_page() {
  create_idle_.reset();
  if (view_) {
    // A page whose process ended while hidden comes back when needed.
    if (page_crashed_) {
      page_crashed_ = false;
      webkit_web_view_load_uri(view_, std::string(ENTRY_URI).c_str());
    }
    return;
  }
  if (auto ready = prepare_context(); !ready) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, ready.error().c_str());
    return;
  }
  page_gone();
  page_crashed_ = false;
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_manager_.get(), "settings",
                                       settings_.get(), "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  if (options_.automation) g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  GdkRGBA background;
  if (gdk_rgba_parse(&background, page_background())) {
    webkit_web_view_set_background_color(view_, &background);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(ENTRY_URI).c_str());
  // Made for an event while hidden: it goes again once it is done.
  if (!visible() && options_.release_after) schedule_release(*options_.release_after);
}

bool MainWindow::visible() const {
  return window_ && gtk_widget_get_visible(window_);
}

void MainWindow::schedule_release(std::chrono::milliseconds delay) noexcept {
  release_timer_ = SourceId(
      g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
                    on_release_due, this));
}

gboolean MainWindow::on_release_due(gpointer data) noexcept {
  auto* self = static_cast<MainWindow*>(data);
  self->release_timer_.release();
  self->release_page();
  return G_SOURCE_REMOVE;
}

void MainWindow::release_page() noexcept {
  if (!view_ || visible() || !options_.release_after) return;
  if (page_crashed_) {
    // Nothing left to ask: the record of the last release stays.
    drop_page();
    return;
  }
  // A tray event still waiting for the page to listen would be lost, or
  // reach a later page long after the click.
  if (in_flight_ > 0 || collecting_ || session_.has_waiting_events()) {
    schedule_release(RELEASE_RETRY);
    return;
  }
  // The page hands over what it shows, then goes.
  collecting_ = adopt(g_cancellable_new());
  const std::string script = std::string(COLLECT_SCRIPT);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, collecting_.get(), on_collected, this);
}

void MainWindow::on_collected(GObject* object, GAsyncResult* result, gpointer data) noexcept {
  GError* raw_error = nullptr;
  auto value = adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &raw_error));
  const GErrorPtr error(raw_error);
  // Cancelled: the window is gone.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<MainWindow*>(data);
  self->collecting_.reset();
  try {
    if (WEBKIT_WEB_VIEW(object) != self->view_ || self->visible()) return;
    // A call or a tray event that came while the page was asked.
    if (self->in_flight_ > 0 || self->session_.has_waiting_events()) {
      self->schedule_release(RELEASE_RETRY);
      return;
    }
    // A page that cannot answer (its process ended, its script never ran)
    // goes all the same; the record of the last release stays.
    if (value && jsc_value_is_string(value.get())) {
      GCharPtr text(jsc_value_to_string(value.get()));
      if (!self->session_.take_collected(parse_message(text ? text.get() : "null"))) {
        self->schedule_release(RELEASE_RETRY);
        return;
      }
    }
    self->drop_page();
  } catch (...) {
    self->drop_page();
  }
}

void MainWindow::drop_page() noexcept {
  if (!view_) return;
  release_timer_.reset();
  page_gone();
  page_crashed_ = false;
  GtkWidget* view = GTK_WIDGET(view_);
  g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = nullptr;
  gtk_widget_destroy(view);
  // The process ends with its page: everything it mapped goes back to the system.
  if (options_.released) options_.released(session_.record());
}

void MainWindow::present() noexcept {
  if (!window_) return;
  release_timer_.reset();
  gtk_widget_show(window_);
  guint32 time = GDK_CURRENT_TIME;
  // A server time stamp lets the window manager grant the focus.
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_);
      gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    time = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  // The window first, in the page's colour; the page follows on the next turn.
  if ((!view_ || page_crashed_) && !create_idle_) {
    create_idle_ = SourceId(g_idle_add(on_create_due, this));
  }
}

gboolean MainWindow::on_create_due(gpointer data) noexcept {
  auto* self = static_cast<MainWindow*>(data);
  self->create_idle_.release();
  try {
    self->create_page();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void MainWindow::on_hide(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<MainWindow*>(data);
  if (self->view_ && self->options_.release_after) {
    self->schedule_release(*self->options_.release_after);
  }
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  // A new document (a reload, a crashed page loaded again) has no listeners yet.
  if (event == WEBKIT_LOAD_STARTED) static_cast<MainWindow*>(data)->page_gone();
}

void MainWindow::emit(std::string event, const nlohmann::ordered_json& payload,
                      Unheard unheard) noexcept {
  try {
    if (unheard == Unheard::Lost) {
      send_now(event, payload);
      return;
    }
    create_page();
    session_.send_when_listening(std::move(event));
  } catch (...) {
    // An event that cannot be built or kept is lost, like one the page never heard.
  }
}

void MainWindow::page_gone() noexcept {
  session_.page_gone();
}

void MainWindow::send_now(std::string_view event, const nlohmann::ordered_json& payload) noexcept {
  try {
    if (!view_) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !is_own_uri(uri)) return;
    const std::string script = event_script(event, payload);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  } catch (...) {
    // An event that cannot be built is lost, like one the page never heard.
  }
}

void MainWindow::close() noexcept {
  // The program lives in the tray: closing only hides. Without a tray a
  // hidden window could not be brought back, so it goes to the taskbar.
  if (close_minimizes_) {
    gtk_window_iconify(GTK_WINDOW(window_));
  } else {
    gtk_widget_hide(window_);
  }
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  static_cast<MainWindow*>(data)->close();
  return TRUE;
}

gboolean MainWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  auto* self = static_cast<MainWindow*>(data);
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if ((key == GDK_KEY_Escape && modifiers == 0) ||
      (key == GDK_KEY_w && modifiers == GDK_CONTROL_MASK)) {
    self->close();
    return TRUE;
  }
  if (key == GDK_KEY_q && modifiers == GDK_CONTROL_MASK) {
    if (self->options_.quit) self->options_.quit();
    return TRUE;
  }
  return FALSE;
}

gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult*, gpointer) noexcept {
  // Back, Forward, Stop and Reload mean nothing to a one-page form (a reload
  // would even drop what was typed); copy and paste stay.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, entry);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // A menu left with nothing to offer is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) noexcept {
  auto* self = static_cast<MainWindow*>(data);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Counted until the answer went out; the queue runs its work only while
  // the window lives.
  ++self->in_flight_;
  const auto sent = [self] { --self->in_flight_; };
  try {
    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    // The bridge script sends a call as its JSON text; a message of another
    // kind is read as the engine writes it.
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                             : jsc_value_to_json(value, 0));
    const auto message = parse_message(text ? std::string_view(text.get()) : "null");
    handle_message(self->commands_, uri ? uri : "", message,
                   [context, reply, gtk = self->gtk_, sent](nlohmann::ordered_json payload) {
                     post_answer(*gtk, context, reply, payload, sent);
                   });
  } catch (...) {
    post_answer(*self->gtk_, context, reply,
                reply_payload(std::unexpected("command could not be handled")), sent);
  }
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) noexcept {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_own_uri(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void MainWindow::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer data) noexcept {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* self = static_cast<MainWindow*>(data);
  self->page_gone();
  // The program runs unattended for days: a crashed page process must not
  // leave an empty window behind. Hidden, nobody needs it before the next
  // show (or tray event), which makes it again.
  if (self->visible()) {
    webkit_web_view_load_uri(view, std::string(ENTRY_URI).c_str());
    return;
  }
  self->page_crashed_ = true;
  if (self->options_.release_after) self->schedule_release(std::chrono::milliseconds(0));
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self) noexcept {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, PROGRAM_NAME);
  webkit_application_info_set_version(info, PRODUCT_VERSION_MAJOR, PRODUCT_VERSION_MINOR,
                                      PRODUCT_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* MainWindow::on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
  auto* self = static_cast<MainWindow*>(data);
  try {
    self->create_page();
  } catch (...) {
  }
  return self->view_;
}

void MainWindow::on_view_close(WebKitWebView* view, gpointer data) noexcept {
  // The driver ends its session by closing the view and waits until it is gone.
  static_cast<MainWindow*>(data)->page_gone();
  gtk_widget_destroy(GTK_WIDGET(view));
}

}  // namespace kr::shell
