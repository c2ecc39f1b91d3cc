// The floor for a program that lives in the tray (bench/run, figure 7): GTK 3
// and an Ayatana indicator with a menu of four items, and a timer that fires
// once a minute and does nothing. No window, no web view, no network.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <initializer_list>

namespace {

gboolean tick(gpointer) {
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_setenv("GDK_GL", "disable", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget* menu = gtk_menu_new();
  for (const char* label : {"Anzeigen", "Starten", "Stoppen", "Beenden"}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  g_signal_connect(gtk_container_get_children(GTK_CONTAINER(menu))->data, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer) {}), nullptr);
  gtk_widget_show_all(menu);
  AppIndicator* indicator = app_indicator_new("kr-bench-tray-baseline", "image-missing",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  g_timeout_add_seconds(60, tick, nullptr);
  gtk_main();
  return 0;
}
