// Single instance per user (see single_instance.h).

#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumivaro::shell {

SingleInstance::~SingleInstance() {
  if (lock_fd_ >= 0) close(lock_fd_);
  if (application_ != nullptr) g_object_unref(application_);
}

bool SingleInstance::hand_over(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str())) return false;
  application_ = g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // Without a session bus this registers a local, non-unique instance.
  if (!g_application_register(application_, nullptr, nullptr)) return false;
  if (!g_application_get_is_remote(application_)) {
    g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
      auto* self = static_cast<SingleInstance*>(data);
      if (self->window_ != nullptr) gtk_window_present_with_time(self->window_, GDK_CURRENT_TIME);
    }), this);
    return false;
  }
  g_application_activate(application_);
  if (GDBusConnection* bus = g_application_get_dbus_connection(application_)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return true;
}

void SingleInstance::set_window(GtkWindow* window) { window_ = window; }

bool SingleInstance::lock_data_folder(const std::string& folder) {
  gchar* path = g_build_filename(folder.c_str(), "instance.lock", nullptr);
  lock_fd_ = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  g_free(path);
  // A folder where no lock can be made is reported by the storage check.
  if (lock_fd_ < 0) return true;
  return flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace lumivaro::shell
