/*
 * Hands work from any thread to the GLib main loop: post_to_main moves the callable to the heap,
 * run_queued runs it once in the loop, and GLib then calls free_queued to delete it. Closing the
 * queue refuses new work but leaves sources already queued in place.
 */
#include <glib.h>

#include <atomic>
#include <thread>

#include "main_thread.hpp"

namespace velmora::fw {

namespace {

std::atomic<bool> g_queue_open{true};
std::thread::id g_main_thread_id = std::this_thread::get_id();

gboolean run_queued(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool post_to_main(std::function<void()> work) {
  if (!g_queue_open.load()) return false;
  // The default main context is the one the GTK loop iterates; g_idle_add_full is thread-safe.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(work)),
                  free_queued);
  // True means queued, not run.
  return true;
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread_id;
}

void mark_main_thread() {
  g_main_thread_id = std::this_thread::get_id();
  g_queue_open = true;
}

void close_main_queue() {
  g_queue_open = false;
}

}  // namespace velmora::fw
