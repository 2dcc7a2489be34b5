#pragma once
// One window per user. A second launch finds the running one through the
// desktop session's bus (the application id names it there), brings its
// window to the front and ends. Where there is no session bus, a lock in
// the data folder tells a later process that another one already keeps
// that folder, so that it does not write the same autosave store.

#include <gtk/gtk.h>

#include <string>

namespace lumivaro::shell {

class SingleInstance {
 public:
  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // True when another process of `identifier` runs on this session's bus;
  // it has then been asked to show its window.
  bool hand_over(const std::string& identifier);
  // The window the running process brings to the front when asked again.
  void set_window(GtkWindow* window);
  // False when another process holds the data folder's lock.
  bool lock_data_folder(const std::string& folder);

 private:
  GApplication* application_ = nullptr;
  GtkWindow* window_ = nullptr;
  int lock_fd_ = -1;
};

}  // namespace lumivaro::shell
