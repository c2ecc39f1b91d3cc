// The floor for a webview program on this stack, measured beside ours: one
// GTK 3 window, one WebKitGTK web view with WebKit's default settings, and a
// one-line page from a private scheme that shows a line of text and makes one
// native call. It holds nothing else, so whatever it costs, any program built
// this way costs too.
//
//   --automation  lets WebKitWebDriver attach (through WEBKIT_INSPECTOR_SERVER),
//                 as the program allows with the same flag
//   SIGUSR2       hides the window, as closing the program's window does
//                 (not SIGUSR1: JavaScriptCore suspends threads with it for its
//                 garbage collector, and a handler of ours in its place leaves
//                 the collector waiting for ever, the window with it)
//   KR_BENCH_ANSWER  a file whose text answers the call 'answer' (the same
//                 bytes as one of the program's answers, for comparing
//                 round trips of the same size)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

// The native call is answered with its own argument; the page marks the
// moment it holds the answer, the same mark the program's page sets once its
// start-up calls are answered.
constexpr char PAGE[] =
    "<!doctype html><title>baseline</title><p>Baseline</p><script>"
    "webkit.messageHandlers.native.postMessage('ready').then(() => "
    "performance.mark('page-ready'))</script>";

WebKitWebView* view = nullptr;
gchar* answer_text = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GBytes* bytes = g_bytes_new_static(PAGE, sizeof PAGE - 1);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, sizeof PAGE - 1, "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  if (answer_text && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    const bool asked = std::strcmp(text, "answer") == 0;
    g_free(text);
    if (asked) {
      // Answered within the handler, as the program answers every command
      // that needs no network.
      JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), answer_text);
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      return TRUE;
    }
  }
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kr-bench-baseline");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

gboolean hide_window(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
  gtk_init(&argc, &argv);
  if (const char* file = std::getenv("KR_BENCH_ANSWER")) {
    g_file_get_contents(file, &answer_text, nullptr, nullptr);
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::native", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "native",
                                                                         nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content,
                                      "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 580);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGUSR2, hide_window, window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bench://page/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
