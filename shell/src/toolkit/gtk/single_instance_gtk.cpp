// One instance per user session, spoken on the D-Bus session bus by the shell
// itself, so that every step has a time limit.
//
// Protocol. The application id ("com.quelmar.desktop") is the well-known name,
// its object path "/com/quelmar/desktop".
//  - A start connects to the session bus and asks for the name (RequestName,
//    flag DO_NOT_QUEUE). Before asking, it exports on the object path
//      com.quelmar.desktop.SingleInstance.HandOver(ay payload) -> ()
//        payload: the working folder, then for each argument (argument 0
//        first) one zero byte and the argument: the Windows hand-over's layout;
//      org.freedesktop.Application.Activate(a{sv}), Open(as, a{sv}),
//        ActivateAction(s, av, a{sv}): how launchers and desktop searches
//        activate an application;
//    so that a call which follows a change of owner is always answered. Each
//    of them counts as a second start (Open with its URIs as the arguments).
//  - "Primary owner": this is the first instance; it keeps the connection.
//  - "Exists": it calls HandOver on the name (never auto-starting anything)
//    and ends with status 0 on the answer, on any other error, or when the
//    time is up. When the name has no owner by the time the call arrives, or
//    the owner left without answering (the first instance has just exited or
//    died), it asks for the name again, every 25 ms. Everything, the
//    connection included, ends within 10 s of the start.
//  - As the exit begins the first instance closes its connection, which
//    releases the name at once.
// A per-user lock file (flock) backs this up where no session bus can be
// reached: the holder is the running instance, which a second start cannot
// reach, so it ends with status 0. The kernel drops the lock when its holder
// ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "toolkit/gtk/platform_gtk.h"
#include "toolkit/handover.h"
#include "toolkit/single_instance_limits.h"

namespace quelmar::toolkit {

namespace {

constexpr const char* kInterface = "SingleInstance";  // after the application id

// DO_NOT_QUEUE, and RequestName's answers.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

std::string object_path(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

std::string introspection(const std::string& interface) {
  return "<node>"
         "<interface name='" + interface + "'>"
         "<method name='HandOver'><arg type='ay' name='payload' direction='in'/></method>"
         "</interface>"
         "<interface name='org.freedesktop.Application'>"
         "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
         "<method name='Open'><arg type='as' name='uris' direction='in'/>"
         "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
         "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
         "<arg type='av' name='parameter' direction='in'/>"
         "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
         "</interface>"
         "</node>";
}

// A folder only this user can enter: $XDG_RUNTIME_DIR when it is ours,
// else a 0700 folder of our own under /tmp. Empty when there is none.
std::string private_folder() {
  const uid_t uid = ::getuid();
  auto owned_private_dir = [uid](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & 077) == 0;
  };
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    if (owned_private_dir(runtime)) return runtime;
  }
  const std::string fallback = "/tmp/quelmar-" + std::to_string(uid);
  ::mkdir(fallback.c_str(), 0700);
  return owned_private_dir(fallback) ? fallback : std::string();
}

struct InstanceLock {
  enum class Outcome {
    Taken,          // `held` holds it now: this is the first instance
    HeldElsewhere,  // a running instance holds it
    Unavailable,    // no lock can be made here, which counts as first
  };
  Outcome outcome;
  OwnedHandle held;
};

// An instance that is exiting lets go of the lock just before its engine's
// grace period, so a held lock is tried again for about a second.
InstanceLock take_instance_lock(const std::string& identifier) {
  const std::string folder = private_folder();
  if (folder.empty()) return {InstanceLock::Outcome::Unavailable, {}};
  const std::string path = folder + "/" + identifier + ".lock";
  OwnedHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return {InstanceLock::Outcome::Unavailable, {}};
  for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
    if (::flock(static_cast<int>(file.get()), LOCK_EX | LOCK_NB) == 0) {
      return {InstanceLock::Outcome::Taken, std::move(file)};
    }
    std::this_thread::sleep_for(kFindPause);
  }
  return {InstanceLock::Outcome::HeldElsewhere, {}};
}

gint64 deadline_after(std::chrono::milliseconds bound) {
  return g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
}

// Milliseconds left until the deadline, at least 1 (0 would mean "default").
int remaining_ms(gint64 deadline) {
  const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
  return left < 1 ? 1 : static_cast<int>(left);
}

// The connection being made; the callback may come after we gave up on it.
struct Connecting {
  GDBusConnection* connection = nullptr;
  bool done = false;
  bool abandoned = false;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* connecting = static_cast<Connecting*>(data);
  connecting->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  connecting->done = true;
  if (connecting->abandoned) {
    if (connecting->connection) g_object_unref(connecting->connection);
    delete connecting;
  }
}

gboolean on_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// A private connection to the session bus, or null when there is none or it
// does not answer before the deadline.
GObjectOwner<GDBusConnection> connect_to_session_bus(gint64 deadline) {
  const GMemoryOwner<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return nullptr;
  auto* connecting = new Connecting;
  g_dbus_connection_new_for_address(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, on_connected, connecting);
  // Nothing else is attached to the default context yet: the event loop has
  // not started.
  bool late = false;
  const guint timer = g_timeout_add(static_cast<guint>(remaining_ms(deadline)), on_deadline, &late);
  while (!connecting->done && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  if (!connecting->done) {
    connecting->abandoned = true;  // the callback frees it
    return nullptr;
  }
  GObjectOwner<GDBusConnection> connection(connecting->connection);
  delete connecting;
  return connection;
}

std::optional<guint32> request_name(GDBusConnection* connection, const std::string& name, gint64 deadline) {
  const GVariantOwner reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      remaining_ms(deadline), nullptr, nullptr));
  if (!reply) return std::nullopt;
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  return answer;
}

std::string working_folder() {
  const GMemoryOwner<gchar> folder(g_get_current_dir());
  return folder ? folder.get() : "";
}

enum class Delivery { Done, NoOwner };

Delivery call_hand_over(GDBusConnection* connection, const std::string& name, const std::string& path,
                        const std::string& interface, const std::string& payload, gint64 deadline) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, payload.data(), payload.size(), 1);
  GError* raw_error = nullptr;
  const GVariantOwner reply(g_dbus_connection_call_sync(connection, name.c_str(), path.c_str(), interface.c_str(),
                                                        "HandOver", g_variant_new_tuple(&bytes, 1), nullptr,
                                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, remaining_ms(deadline),
                                                        nullptr, &raw_error));
  const GErrorOwner error(raw_error);
  if (reply) return Delivery::Done;
  const GMemoryOwner<gchar> remote(g_dbus_error_get_remote_error(error.get()));
  const std::string remote_name = remote ? remote.get() : "";
  // NoReply: the owner went away with our call unanswered (it was exiting or
  // died); our own time limit shows as a local error instead.
  return remote_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                 remote_name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                 remote_name == "org.freedesktop.DBus.Error.NoReply"
             ? Delivery::NoOwner
             : Delivery::Done;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  Core& core = *static_cast<Platform*>(data)->core;
  std::optional<Handover> handover;
  if (g_str_equal(method, "HandOver")) {
    gsize size = 0;
    const GVariantOwner bytes(g_variant_get_child_value(parameters, 0));
    const auto* payload = static_cast<const char*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
    handover = decode_handover(kHandoverKind, std::string_view(payload ? payload : "", size));
  } else if (g_str_equal(method, "Activate")) {
    handover = Handover{};
  } else if (g_str_equal(method, "Open")) {
    handover = Handover{};
    const GVariantOwner uris(g_variant_get_child_value(parameters, 0));
    gsize count = 0;
    // The array only: its strings belong to the variant.
    const GMemoryOwner<const gchar*> list(g_variant_get_strv(uris.get(), &count));
    handover->args.assign(list.get(), list.get() + count);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (handover && core.on_second_start) {
    core.on_second_start(AppHandle(core.shared_from_this()), std::move(handover->args),
                         std::move(handover->working_folder));
  }
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// Exports the interfaces on the connection; the ids, to take them back.
std::vector<guint> export_objects(GDBusConnection* connection, Platform& platform, const std::string& path,
                                  const std::string& interface) {
  std::vector<guint> ids;
  const std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
      g_dbus_node_info_new_for_xml(introspection(interface).c_str(), nullptr), &g_dbus_node_info_unref);
  if (!node) return ids;
  for (GDBusInterfaceInfo** info = node->interfaces; *info; ++info) {
    const guint id =
        g_dbus_connection_register_object(connection, path.c_str(), *info, &kVTable, &platform, nullptr, nullptr);
    if (id) ids.push_back(id);
  }
  return ids;
}

// True when this start owns the name now; false when the bus did not answer,
// which leaves the lock file to decide. Ends the process when it has handed
// over instead.
bool settle_on_bus(Platform& platform, GDBusConnection* connection, gint64 deadline) {
  const std::string name(platform.core->config->identity.identifier);
  const std::string path = object_path(name);
  const std::string interface = name + "." + kInterface;
  std::vector<guint> exported = export_objects(connection, platform, path, interface);
  for (;;) {
    const std::optional<guint32> answer = request_name(connection, name, deadline);
    if (!answer) {
      for (guint id : exported) g_dbus_connection_unregister_object(connection, id);
      return false;
    }
    if (*answer == kPrimaryOwner || *answer == kAlreadyOwner) return true;
    const std::string payload = encode_handover({.working_folder = working_folder(), .args = platform.command_line});
    if (call_hand_over(connection, name, path, interface, payload, deadline) == Delivery::Done) {
      end_second_start();
    }
    if (g_get_monotonic_time() >= deadline) end_second_start();
    std::this_thread::sleep_for(kFindPause);
  }
}

}  // namespace

void claim_single_instance(Platform& platform) {
  const gint64 deadline = deadline_after(kHandOverBound);
  if (auto connection = connect_to_session_bus(deadline)) {
    if (settle_on_bus(platform, connection.get(), deadline)) platform.bus = std::move(connection);
  }
  InstanceLock lock = take_instance_lock(std::string(platform.core->config->identity.identifier));
  // Another instance runs without a reachable bus: nothing to hand over to.
  if (lock.outcome == InstanceLock::Outcome::HeldElsewhere) end_second_start();
  platform.instance_lock = std::move(lock.held);
}

void platform_release_single_instance(Core& core) {
  Platform& platform = *core.platform;
  // The name first: a start that wins it then finds the lock still held for a
  // moment and tries again, whereas one that found the name still ours would
  // hand over to an instance that no longer answers.
  if (platform.bus) {
    // The bus gives the name up as soon as the connection is gone.
    g_dbus_connection_close_sync(platform.bus.get(), nullptr, nullptr);
    platform.bus.reset();
  }
  platform.instance_lock.reset();
}

}  // namespace quelmar::toolkit
