// The one way other threads reach the main thread: a FIFO drained by an idle
// source on the default main context.
#include "shell/gtk_shell.hpp"
#include "shell/post_queue.hpp"

namespace shell::gtk {
namespace {

PostQueue& queue() {
  static PostQueue* q = new PostQueue;  // never destroyed: threads may post while the process ends
  return *q;
}

gboolean drain(gpointer) {
  queue().drain();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post(std::function<void()> work) {
  if (queue().push(std::move(work))) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace shell::gtk
