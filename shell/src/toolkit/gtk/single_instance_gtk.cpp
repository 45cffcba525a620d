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
//      com.quelmar.desktop.SingleInstance.HandOverWithPlatformData(
//        ay payload, a{sv} platform_data) -> ()
//        the same, with what the second start was launched with for its
//        window to come forward: "activation-token" (its
//        XDG_ACTIVATION_TOKEN) and "desktop-startup-id" (its
//        DESKTOP_STARTUP_ID), as org.freedesktop.Application passes them;
//      org.freedesktop.Application.Activate(a{sv}), Open(as, a{sv}),
//        ActivateAction(s, av, a{sv}): how launchers and desktop searches
//        activate an application;
//    so that a call which follows a change of owner is always answered. Each
//    of them counts as a second start (Open with its URIs as the arguments).
//  - "Primary owner": this is the first instance; it keeps the connection.
//  - "Exists": it calls HandOverWithPlatformData on the name (never
//    auto-starting anything), or HandOver when the owner does not know that
//    method, and ends with status 0 on the answer, on any other error, or
//    when the time is up. It asks for the name again, every 25 ms, when the
//    name has no owner by the time the call arrives, when the owner left
//    without answering, or when the owner answers
//    com.quelmar.desktop.SingleInstance.Exiting: its exit has begun, and it
//    keeps the name until its engine is gone. Everything, the connection
//    included, ends within 10 s of the start.
//  - Once the exit has stopped the engine the first instance closes its
//    connection, which releases the name at once; calls still waiting for it
//    then get NoReply from the bus.
// Where no session bus answers, a per-user lock file (flock) decides instead
// (instance_lock_gtk.cpp): its holder is the running instance, which a second
// start cannot reach, so it ends with status 0. The kernel drops the lock when
// its holder ends, however it ends. A start that owns the name takes no lock:
// another graphical session of the same user, on a bus of its own, gets an
// instance of its own.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "toolkit/gtk/instance_lock_gtk.h"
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
         "<method name='HandOverWithPlatformData'><arg type='ay' name='payload' direction='in'/>"
         "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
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
  GObjectOwner<GCancellable> cancellable{g_cancellable_new()};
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

enum class BusState {
  Absent,      // no address, or nothing listens there
  Unanswered,  // it takes connections but did not answer in time
  Connected,
};

struct SessionBus {
  BusState state = BusState::Absent;
  GObjectOwner<GDBusConnection> connection;
};

// A private connection to the session bus, made before the deadline.
SessionBus connect_to_session_bus(gint64 deadline) {
  const GMemoryOwner<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return {};
  auto* connecting = new Connecting;
  g_dbus_connection_new_for_address(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, connecting->cancellable.get(), on_connected, connecting);
  // Nothing else is attached to the default context yet: the event loop has
  // not started.
  bool late = false;
  const guint timer = g_timeout_add(static_cast<guint>(remaining_ms(deadline)), on_deadline, &late);
  while (!connecting->done && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  if (!connecting->done) {
    // The callback frees it, once the event loop runs.
    connecting->abandoned = true;
    g_cancellable_cancel(connecting->cancellable.get());
    return {BusState::Unanswered, nullptr};
  }
  GObjectOwner<GDBusConnection> connection(connecting->connection);
  delete connecting;
  if (!connection) return {};
  return {BusState::Connected, std::move(connection)};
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

// What this start was launched with for a window to come forward.
GVariant* own_platform_data(const Platform& platform) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : {std::pair{"activation-token", &platform.own_activation_token},
                                   std::pair{"desktop-startup-id", &platform.own_startup_id}}) {
    if (!value->empty() && g_utf8_validate(value->c_str(), -1, nullptr)) {
      g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value->c_str()));
    }
  }
  return g_variant_builder_end(&data);
}

enum class Delivery { Done, TryAgain, UnknownMethod };

Delivery call_hand_over(const Platform& platform, GDBusConnection* connection, const std::string& name,
                        const std::string& path, const std::string& interface, const std::string& payload,
                        bool with_platform_data, gint64 deadline) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, payload.data(), payload.size(), 1);
  GVariant* arguments = with_platform_data ? g_variant_new("(@ay@a{sv})", bytes, own_platform_data(platform))
                                           : g_variant_new_tuple(&bytes, 1);
  GError* raw_error = nullptr;
  const GVariantOwner reply(g_dbus_connection_call_sync(
      connection, name.c_str(), path.c_str(), interface.c_str(),
      with_platform_data ? "HandOverWithPlatformData" : "HandOver", arguments, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, remaining_ms(deadline), nullptr, &raw_error));
  const GErrorOwner error(raw_error);
  if (reply) return Delivery::Done;
  const GMemoryOwner<gchar> remote(g_dbus_error_get_remote_error(error.get()));
  const std::string remote_name = remote ? remote.get() : "";
  // NoReply: the owner went away with our call unanswered (it finished its
  // exit, or died); our own time limit shows as a local error instead.
  if (remote_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      remote_name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      remote_name == "org.freedesktop.DBus.Error.NoReply" || remote_name == interface + ".Exiting") {
    return Delivery::TryAgain;
  }
  // A running instance from before HandOverWithPlatformData.
  if (remote_name == "org.freedesktop.DBus.Error.UnknownMethod") return Delivery::UnknownMethod;
  return Delivery::Done;
}

// The launcher's token or startup id in an org.freedesktop.Application-style
// platform-data dictionary, the token first; empty when there is none.
std::string startup_id_in(GVariant* platform_data) {
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const char* value = nullptr;
    if (g_variant_lookup(platform_data, key, "&s", &value) && value && *value) return value;
  }
  return {};
}

// More than any second start of ours can send: refused unread, with an
// error the caller does not try again on.
void refuse_too_large(const Core& core, GDBusMethodInvocation* invocation) {
  const std::string too_large = std::string(core.config->identity.identifier) + "." + kInterface + ".TooLarge";
  g_dbus_method_invocation_return_dbus_error(invocation, too_large.c_str(),
                                             "A hand-over carries at most 1 MiB and 32768 pieces");
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  Platform& platform = *static_cast<Platform*>(data);
  Core& core = *platform.core;
  // Every method's whole message counts, not only HandOver's bytes: Open's
  // addresses and the platform data are read too.
  if (g_variant_get_size(parameters) > kHandOverPayloadLimit) return refuse_too_large(core, invocation);
  if (core.exit_begun) {
    // The guard is still ours until the engine is gone; the caller asks for
    // the name again and becomes the next instance.
    const std::string exiting =
        std::string(core.config->identity.identifier) + "." + kInterface + ".Exiting";
    g_dbus_method_invocation_return_dbus_error(invocation, exiting.c_str(), "The running instance is exiting");
    return;
  }
  std::optional<Handover> handover;
  // The platform data is the last argument of every method that has one.
  std::string startup_id;
  if (const gsize count = g_variant_n_children(parameters); count > 0) {
    const GVariantOwner last(g_variant_get_child_value(parameters, count - 1));
    if (g_variant_is_of_type(last.get(), G_VARIANT_TYPE_VARDICT)) startup_id = startup_id_in(last.get());
  }
  if (g_str_equal(method, "HandOver") || g_str_equal(method, "HandOverWithPlatformData")) {
    gsize size = 0;
    const GVariantOwner bytes(g_variant_get_child_value(parameters, 0));
    const auto* payload = static_cast<const char*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
    const std::string_view view(payload ? payload : "", size);
    if (!handover_within_limits(kHandoverKind, view)) return refuse_too_large(core, invocation);
    handover = decode_handover(kHandoverKind, view);
  } else if (g_str_equal(method, "Activate")) {
    handover = Handover{};
  } else if (g_str_equal(method, "Open")) {
    handover = Handover{};
    const GVariantOwner uris(g_variant_get_child_value(parameters, 0));
    if (g_variant_n_children(uris.get()) >= kHandOverPieceLimit) return refuse_too_large(core, invocation);
    gsize count = 0;
    // The array only: its strings belong to the variant.
    const GMemoryOwner<const gchar*> list(g_variant_get_strv(uris.get(), &count));
    handover->args.assign(list.get(), list.get() + count);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!handover) return;
  // For the focus that the second start asks for; none, for one without.
  platform.startup_id = std::move(startup_id);
  if (core.on_second_start) {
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
// over instead, or when the time is up.
bool settle_on_bus(Platform& platform, GDBusConnection* connection, gint64 deadline) {
  const std::string name(platform.core->config->identity.identifier);
  const std::string path = object_path(name);
  const std::string interface = name + "." + kInterface;
  std::vector<guint> exported = export_objects(connection, platform, path, interface);
  bool with_platform_data = true;
  for (;;) {
    const std::optional<guint32> answer = request_name(connection, name, deadline);
    if (!answer) {
      for (guint id : exported) g_dbus_connection_unregister_object(connection, id);
      return false;
    }
    if (*answer == kPrimaryOwner || *answer == kAlreadyOwner) return true;
    const std::string payload = encode_handover({.working_folder = working_folder(), .args = platform.command_line});
    Delivery delivery =
        call_hand_over(platform, connection, name, path, interface, payload, with_platform_data, deadline);
    if (delivery == Delivery::UnknownMethod && with_platform_data) {
      with_platform_data = false;
      delivery = call_hand_over(platform, connection, name, path, interface, payload, false, deadline);
    }
    if (delivery != Delivery::TryAgain) end_second_start();
    if (g_get_monotonic_time() >= deadline) end_second_start();
    std::this_thread::sleep_for(kFindPause);
  }
}

// A bus that takes connections and never answers would hold up every later
// connection to it made without a limit of its own (GTK's portals, the
// accessibility bridge, the web view's processes): from here on this process
// and what it starts see no session bus at all.
void forget_unanswering_bus() { g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE); }

}  // namespace

void claim_single_instance(Platform& platform) {
  const gint64 deadline = deadline_after(kHandOverBound);
  SessionBus bus = connect_to_session_bus(deadline);
  if (bus.state == BusState::Connected) {
    if (settle_on_bus(platform, bus.connection.get(), deadline)) {
      platform.bus = std::move(bus.connection);
      return;
    }
    bus.state = BusState::Unanswered;
  }
  if (bus.state == BusState::Unanswered) forget_unanswering_bus();
  InstanceLock lock = take_instance_lock(std::string(platform.core->config->identity.identifier), deadline);
  // Another instance runs without a reachable bus: nothing to hand over to.
  if (lock.outcome == InstanceLock::Outcome::HeldElsewhere) end_second_start();
  platform.instance_lock = std::move(lock.held);
}

void platform_exit_begun(Core& core) { mark_instance_lock_exiting(core.platform->instance_lock); }

void platform_release_single_instance(Core& core) {
  Platform& platform = *core.platform;
  if (platform.bus) {
    // The bus gives the name up as soon as the connection is gone.
    g_dbus_connection_close_sync(platform.bus.get(), nullptr, nullptr);
    platform.bus.reset();
  }
  platform.instance_lock.reset();
}

}  // namespace quelmar::toolkit
