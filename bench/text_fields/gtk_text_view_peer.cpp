#include "bench/text_fields/gtk_text_view_peer.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "testing/xvfb/xvfb.h"

namespace text_fields_bench {

namespace {

// GTK joins one display for the whole process: a private Xvfb without a window manager.
bool start_gtk() {
  static const bool started = [] {
    static auto server = halvo::testing::XvfbServer::start({.window_manager = false});
    if (!server) {
      std::fprintf(stderr, "GtkTextView peer: Xvfb did not start: %s\n", server.error().message.c_str());
      return false;
    }
    ::setenv("DISPLAY", (*server)->display().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "GtkTextView peer: GTK could not open the display\n");
      return false;
    }
    // A blinking caret would add timers of its own to the keys.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
    return true;
  }();
  return started;
}

// Runs what GTK has ready (validation idles, layout) without waiting for anything.
void run_pending() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace

struct GtkTextViewPeer::State {
  GtkWidget* window = nullptr;
  GtkWidget* scroller = nullptr;
  GtkTextView* view = nullptr;
  GtkTextBuffer* buffer = nullptr;
  cairo_surface_t* surface = nullptr;
  ~State() {
    if (surface) cairo_surface_destroy(surface);
    if (window) gtk_widget_destroy(window);
    run_pending();
  }
};

GtkTextViewPeer::GtkTextViewPeer(std::unique_ptr<State> state) : state_(std::move(state)) {}
GtkTextViewPeer::~GtkTextViewPeer() = default;

std::unique_ptr<GtkTextViewPeer> GtkTextViewPeer::open(const GtkViewShape& shape, const std::string& text,
                                                       std::size_t caret) {
  if (!start_gtk()) return nullptr;
  auto state = std::make_unique<State>();
  const int width = static_cast<int>(shape.width);
  const int height = static_cast<int>(shape.height);
  state->window = gtk_offscreen_window_new();
  state->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(state->scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(state->scroller, width, height);
  state->view = GTK_TEXT_VIEW(gtk_text_view_new());
  gtk_text_view_set_wrap_mode(state->view, GTK_WRAP_WORD_CHAR);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("textview {{ font-family: \"{}\"; font-size: {}px; }}", shape.font, shape.font_size);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(state->view)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  state->buffer = gtk_text_view_get_buffer(state->view);
  gtk_text_buffer_set_text(state->buffer, text.data(), static_cast<int>(text.size()));
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_offset(state->buffer, &at, static_cast<int>(caret));
  gtk_text_buffer_place_cursor(state->buffer, &at);
  gtk_container_add(GTK_CONTAINER(state->scroller), GTK_WIDGET(state->view));
  gtk_container_add(GTK_CONTAINER(state->window), state->scroller);
  gtk_widget_show_all(state->window);
  gtk_widget_grab_focus(GTK_WIDGET(state->view));
  // The whole text validated once (GTK does it in the background) and the caret in sight.
  run_pending();
  gtk_text_view_scroll_to_mark(state->view, gtk_text_buffer_get_insert(state->buffer), 0, FALSE, 0, 0);
  run_pending();
  // The window's own repaints stay off: each key draws the view once, into the image below.
  gdk_window_freeze_updates(gtk_widget_get_window(state->window));
  state->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  auto peer = std::unique_ptr<GtkTextViewPeer>(new GtkTextViewPeer(std::move(state)));
  peer->draw();
  return peer;
}

void GtkTextViewPeer::draw() {
  run_pending();
  // With the window's repaints held the frame clock lays nothing out: the size requests GTK
  // queued for the key are settled here, as its next frame would.
  gtk_container_check_resize(GTK_CONTAINER(state_->window));
  cairo_t* cr = cairo_create(state_->surface);
  gtk_widget_draw(state_->scroller, cr);
  cairo_destroy(cr);
  cairo_surface_flush(state_->surface);
}

void GtkTextViewPeer::key(const char* character) {
  gtk_text_buffer_insert_interactive_at_cursor(state_->buffer, character, -1, TRUE);
  gtk_text_view_scroll_mark_onscreen(state_->view, gtk_text_buffer_get_insert(state_->buffer));
  draw();
}

void GtkTextViewPeer::backspace() {
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_mark(state_->buffer, &at, gtk_text_buffer_get_insert(state_->buffer));
  gtk_text_buffer_backspace(state_->buffer, &at, TRUE, TRUE);
  draw();
}

void GtkTextViewPeer::paste(const std::string& text) {
  gtk_text_buffer_insert_interactive_at_cursor(state_->buffer, text.data(), static_cast<int>(text.size()), TRUE);
  gtk_text_view_scroll_mark_onscreen(state_->view, gtk_text_buffer_get_insert(state_->buffer));
  draw();
}

void GtkTextViewPeer::clear() {
  gtk_text_buffer_set_text(state_->buffer, "", 0);
  draw();
}

std::size_t GtkTextViewPeer::length() const {
  return static_cast<std::size_t>(gtk_text_buffer_get_char_count(state_->buffer));
}

}  // namespace text_fields_bench
