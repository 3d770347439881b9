// Windows: made from the configuration on the main thread; their operations
// may be asked for from any thread and are carried out there in order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shell/data_dir.hpp"
#include "shell/gtk_shell.hpp"

namespace shell::gtk {
namespace {

void present(GtkWindow* w) { gtk_window_present(w); }
void hide_op(GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }
void show_op(GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }
void unminimize_op(GtkWindow* w) { gtk_window_deiconify(w); }

// Window-manager functions that GTK 3 has no setter for.
void apply_wm_functions(GtkWidget* widget, gpointer data) {
  auto* config = static_cast<const WindowConfig*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  int functions = GDK_FUNC_ALL;
  // GDK_FUNC_ALL with bits set means "all but these".
  if (!config->maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (!config->minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (functions != GDK_FUNC_ALL) gdk_window_set_functions(gdk, GdkWMFunction(functions));
}

// Without a window manager nothing enforces the size hints; keep the
// minimum size ourselves when something resizes the window below it.
gboolean keep_min_size(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* config = static_cast<const WindowConfig*>(data);
  int w = std::max(event->width, config->min_width), h = std::max(event->height, config->min_height);
  // GTK would skip a request equal to its last one; ask the window system directly.
  if (w != event->width || h != event->height) gdk_window_resize(event->window, w, h);
  return FALSE;
}

// Ctrl with +, - or 0 zooms the page in, out or back to 100 %.
gboolean zoom_keys(GtkWidget* view, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  auto* web = WEBKIT_WEB_VIEW(view);
  double zoom = webkit_web_view_get_zoom_level(web);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(web, std::min(zoom * 1.1, 5.0));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(web, std::max(zoom / 1.1, 0.2));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(web, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// The web view shows the application's own pages only. Whatever else a
// script, a link or a drop asks for is refused and opened nowhere else: no
// browser, no new window. WebKit does not say here which frame a navigation
// is for, so frames are held to the same rule (the pages have none).
gboolean keep_own_pages(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (is_app_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A drop on the window is the shell's: taken and finished here, so WebKit
// never sees it (it would load a dropped file or link in place of the page)
// and the page gets no drag events. Copy only: after a move the source
// would delete what it gave.
void take_drops(GtkWidget* top) {
  gtk_drag_dest_set(top, GTK_DEST_DEFAULT_MOTION, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(top);
  g_signal_connect(top, "drag-drop", G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time) {
                     gtk_drag_finish(drag, TRUE, FALSE, time);
                     return TRUE;
                   }),
                   nullptr);
}

// Website data and cache under the identifier's folders, not in folders
// named after the executable (WebKit's default); with nowhere to keep them,
// nothing is kept.
WebKitWebContext* persistent_web_context(const std::string& identifier) {
  auto dirs =
      web_view_dirs(identifier, std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
  if (!dirs) return webkit_web_context_new_ephemeral();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", dirs->data.c_str(), "base-cache-directory", dirs->cache.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return web;
}

}  // namespace

Result<void> ShellWindow::on_main(void (*op)(GtkWindow*)) {
  if (closed) return qb::fail("window " + label_ + " is closed");
  post([self = shared_from_this(), op] {
    if (self->widget) op(self->widget);
  });
  return qb::success();
}

Result<void> ShellWindow::hide() { return on_main(hide_op); }
Result<void> ShellWindow::show() { return on_main(show_op); }
Result<void> ShellWindow::unminimize() { return on_main(unminimize_op); }
Result<void> ShellWindow::set_focus() { return on_main(present); }

WebKitWebContext* App::web_context(bool ephemeral) {
  WebKitWebContext*& slot = ephemeral ? context_ephemeral_ : context_persistent_;
  if (!slot) {
    slot = ephemeral ? webkit_web_context_new_ephemeral() : persistent_web_context(context_.config.identifier);
    register_asset_scheme(slot, context_);
  }
  return slot;
}

Result<void> App::create_window(const WindowConfig& config) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.count(config.label)) return qb::fail("a window labelled " + config.label + " already exists");
  }
  auto page = std::make_shared<PageView>();
  page->label = config.label;
  auto window = std::make_shared<ShellWindow>(config.label, page);

  // The config outlives every window: it lives in the application's context.
  const WindowConfig* stored = &config;

  // Options with no meaning here: `shadow` (the window manager draws it),
  // `content_protected` (X11 cannot keep a window out of screen captures),
  // `general_autofill_enabled` and `allow_link_preview` (WebKitGTK has
  // neither feature).
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(top);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(top, "configure-event", G_CALLBACK(keep_min_size), const_cast<WindowConfig*>(stored));
  }
  if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_deletable(gw, config.closable);
  gtk_window_set_focus_on_map(gw, config.focus);
  gtk_window_set_accept_focus(gw, config.focusable);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_keep_below(gw, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
  if (config.visible_on_all_workspaces) gtk_window_stick(gw);
  if (config.maximized) gtk_window_maximize(gw);
  if (config.fullscreen) gtk_window_fullscreen(gw);
  if (!config.maximizable || !config.minimizable)
    g_signal_connect(top, "realize", G_CALLBACK(apply_wm_functions), const_cast<WindowConfig*>(stored));
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(top);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(top, rgba);
    gtk_widget_set_app_paintable(top, TRUE);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  WebKitUserContentManager* content = make_content_manager(*this, context_, window);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(config.incognito),
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(keep_own_pages), nullptr);
  gtk_drag_dest_unset(view);
  if (config.drag_drop_enabled) take_drops(top);
  if (config.zoom_hotkeys_enabled) g_signal_connect(view, "key-press-event", G_CALLBACK(zoom_keys), nullptr);
  gtk_container_add(GTK_CONTAINER(top), view);

  page->view = WEBKIT_WEB_VIEW(view);
  window->widget = gw;

  // A committed load is a new document: the old page's channels end.
  auto page_ref = [&page] { return new std::shared_ptr<PageView>(page); };
  auto free_page_ref = +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PageView>*>(data); };
  g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          if (event == WEBKIT_LOAD_COMMITTED) ++(*static_cast<std::shared_ptr<PageView>*>(data))->generation;
                        }),
                        page_ref(), free_page_ref, GConnectFlags(0));
  g_signal_connect_data(view, "web-process-terminated",
                        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                          ++(*static_cast<std::shared_ptr<PageView>*>(data))->generation;
                        }),
                        page_ref(), free_page_ref, GConnectFlags(0));

  struct DestroyData {
    App* app;
    std::shared_ptr<ShellWindow> window;
  };
  g_signal_connect_data(
      top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* d = static_cast<DestroyData*>(data);
        d->window->closed = true;
        d->window->widget = nullptr;
        d->window->page()->gone = true;
        ++d->window->page()->generation;
        d->window->page()->view = nullptr;
        d->app->on_window_destroyed(d->window->label());
      }),
      new DestroyData{this, window}, +[](gpointer data, GClosure*) { delete static_cast<DestroyData*>(data); },
      GConnectFlags(0));

  {
    std::lock_guard lock(mutex_);
    windows_[config.label] = window;
  }

  std::string url = config.url;
  if (url.find("://") == std::string::npos) {
    while (!url.empty() && url.front() == '/') url.erase(0, 1);
    url = std::string(kScheme) + "://localhost/" + url;
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());

  gtk_widget_show(view);
  if (config.visible) gtk_widget_show(top);
  return qb::success();
}

void App::on_window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  // The program ends with its last window.
  if (last) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

std::shared_ptr<Window> App::webview_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->closed) return nullptr;
  return it->second;
}

}  // namespace shell::gtk
