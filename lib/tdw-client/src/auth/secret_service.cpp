/*
 * Talks to the desktop's keyring over D-Bus to read, write and delete secrets. Each of get, set
 * and remove takes a connection from acquire, wraps it in a Lease that hands it back on return,
 * and finds its items through items_of, which searches and then unlocks. Requests are built with
 * new_call and the append helpers, sent with call, and their replies picked apart by position with
 * the read helpers. A step that needs the person's consent answers with a prompt path, which
 * run_prompt carries through. Failures travel up as Result values; nothing here throws on purpose.
 */
#include "auth/secret_service.hpp"

#include <dbus/dbus.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace tdw::auth {
namespace {

// Well-known names and object paths of the Secret Service; the calls below are matched by these
// exact strings, so a change here changes which object answers.
constexpr const char* kBus = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";
constexpr const char* kCollection = "org.freedesktop.Secret.Collection";
constexpr const char* kItem = "org.freedesktop.Secret.Item";
constexpr const char* kPrompt = "org.freedesktop.Secret.Prompt";
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* kGenericSchema = "org.freedesktop.Secret.Generic";
// A person may take a while to type the keyring's password.
constexpr auto kPromptWait = std::chrono::minutes(5);

// Owns a DBusError, which libdbus wants initialised before it is passed to a call and freed
// afterwards, since a set error can hold allocated text. text() copies that text, so the string
// outlives the guard.
struct ErrorGuard {
  DBusError e;
  ErrorGuard() { dbus_error_init(&e); }
  ~ErrorGuard() { dbus_error_free(&e); }
  std::string text() const {
    return e.message ? e.message : (e.name ? e.name : "unknown D-Bus error");
  }
};

// Owns one reference to a DBusMessage, or none. It can be moved but not copied, because two owners
// would release the same reference twice. Move assignment swaps, so the old message is released
// when the moved-from object dies.
struct Message {
  DBusMessage* m = nullptr;
  Message() = default;
  explicit Message(DBusMessage* msg) : m(msg) {}
  Message(Message&& o) noexcept : m(std::exchange(o.m, nullptr)) {}
  Message& operator=(Message&& o) noexcept {
    std::swap(m, o.m);
    return *this;
  }
  ~Message() {
    if (m) dbus_message_unref(m);
  }
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The attributes an entry is found by. The schema name that set adds is left out on purpose of the
// search, so entries that carry other attributes besides these two match as well.
Attributes search_attributes(std::string_view service, std::string_view account) {
  return {{"service", std::string(service)}, {"username", std::string(account)}};
}

void append_string(DBusMessageIter* it, const std::string& s) {
  // For strings and paths libdbus takes the address of the char pointer, not the pointer itself,
  // and copies the text into the message.
  const char* p = s.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

void append_path(DBusMessageIter* it, const std::string& s) {
  const char* p = s.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &p);
}

// Writes a D-Bus dictionary, a{ss}, as an array of entries. Each container must be closed on its
// parent before the parent gets its next element, so the order of the closing calls matters.
void append_attributes(DBusMessageIter* it, const Attributes& attrs) {
  DBusMessageIter dict;
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{ss}", &dict);
  for (const auto& [k, v] : attrs) {
    DBusMessageIter entry;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    append_string(&entry, k);
    append_string(&entry, v);
    dbus_message_iter_close_container(&dict, &entry);
  }
  dbus_message_iter_close_container(it, &dict);
}

void append_paths(DBusMessageIter* it, const std::vector<std::string>& paths) {
  DBusMessageIter arr;
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "o", &arr);
  for (const auto& p : paths) append_path(&arr, p);
  dbus_message_iter_close_container(it, &arr);
}

// The secret struct (o session, ay parameters, ay value, s content type).
void append_secret(DBusMessageIter* it, const std::string& session, std::string_view secret) {
  DBusMessageIter st, params, value;
  dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &st);
  append_path(&st, session);
  // The parameters stay an empty array, as a "plain" session has none, but the array must still be
  // written to keep the struct's signature (oayays).
  dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "y", &params);
  dbus_message_iter_close_container(&st, &params);
  dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "y", &value);
  // The bytes go in with their length and not as a string, so a secret may contain zero bytes or
  // text that is not UTF-8.
  const char* bytes = secret.data();
  dbus_message_iter_append_fixed_array(&value, DBUS_TYPE_BYTE, &bytes,
                                       static_cast<int>(secret.size()));
  dbus_message_iter_close_container(&st, &value);
  append_string(&st, "text/plain");
  dbus_message_iter_close_container(it, &st);
}

// Reads an array of object paths and leaves the caller's iterator on that array; the caller moves
// on itself. Anything other than an array gives an empty list.
std::vector<std::string> read_paths(DBusMessageIter* it) {
  std::vector<std::string> out;
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return out;
  DBusMessageIter arr;
  dbus_message_iter_recurse(it, &arr);
  // At the end of the array, or at once in an empty one, the type is DBUS_TYPE_INVALID and the
  // loop stops.
  while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_OBJECT_PATH) {
    const char* p = nullptr;
    dbus_message_iter_get_basic(&arr, &p);
    out.emplace_back(p);
    dbus_message_iter_next(&arr);
  }
  return out;
}

// Gives none when the argument is missing or of another type. The path "/" is returned like any
// other; the callers treat it as the service's way of saying "no object".
std::optional<std::string> read_path(DBusMessageIter* it) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  const char* p = nullptr;
  dbus_message_iter_get_basic(it, &p);
  return std::string(p);
}

Message new_call(const std::string& path, const char* iface, const char* method) {
  return Message(dbus_message_new_method_call(kBus, path.c_str(), iface, method));
}

// Sends the message and blocks for its reply; a timeout of -1 means libdbus's default. An error
// reply comes back as a null reply with err set, so it ends up as a failure here. Signals that
// arrive during the wait stay queued on the connection, which run_prompt relies on.
Result<Message> call(DBusConnection* conn, const Message& msg, int timeout_ms = -1) {
  if (!msg.m) return fail("out of memory");
  ErrorGuard err;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, msg.m, timeout_ms, &err.e);
  if (!reply) return fail(err.text());
  return Message(reply);
}

// Shows the keyring's prompt (unlocking, usually) and waits for the person's answer; gives the
// object path that the prompt's result holds, if any (a collection it created).
Result<std::optional<std::string>> run_prompt(DBusConnection* conn, const std::string& prompt) {
  // "/" stands for "no prompt needed", so callers can pass the path from a reply without checking
  // it first.
  if (prompt.empty() || prompt == "/") return std::optional<std::string>();
  // The rule must be in place before the prompt is started, or a quick answer could be missed.
  // Passing an error makes dbus_bus_add_match wait for the bus to confirm it.
  std::string rule = "type='signal',interface='" + std::string(kPrompt) +
                     "',member='Completed',path='" + prompt + "'";
  {
    ErrorGuard err;
    dbus_bus_add_match(conn, rule.c_str(), &err.e);
    if (dbus_error_is_set(&err.e)) return fail(err.text());
  }
  // Removes the match on every way out, since the connection may go back to the idle list and be
  // used again. With no error argument the removal does not wait for an answer.
  struct Unmatch {
    DBusConnection* c;
    const std::string& r;
    ~Unmatch() { dbus_bus_remove_match(c, r.c_str(), nullptr); }
  } unmatch{conn, rule};

  Message msg = new_call(prompt, kPrompt, "Prompt");
  DBusMessageIter it;
  dbus_message_iter_init_append(msg.m, &it);
  append_string(&it, "");
  auto reply = call(conn, msg);
  if (!reply) return fail(reply.error());

  // The steady clock keeps the wait at five minutes even if the system's time is changed
  // meanwhile.
  auto deadline = std::chrono::steady_clock::now() + kPromptWait;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits at most half a second for traffic, so the deadline is checked regularly; false means
    // that the connection is lost.
    if (!dbus_connection_read_write(conn, 500)) return fail("the session bus went away");
    // Drains the whole queue, as one read can bring in several messages. Those that are not this
    // prompt's answer, such as the bus's own signals, are dropped.
    while (DBusMessage* raw = dbus_connection_pop_message(conn)) {
      Message m(raw);
      if (dbus_message_is_signal(m.m, kPrompt, "Completed") &&
          prompt == (dbus_message_get_path(m.m) ? dbus_message_get_path(m.m) : "")) {
        DBusMessageIter r;
        // Completed carries (b dismissed, v result). libdbus writes a dbus_bool_t, which is wider
        // than a C++ bool, so the type here must stay.
        dbus_bool_t dismissed = FALSE;
        std::optional<std::string> result;
        if (dbus_message_iter_init(m.m, &r) &&
            dbus_message_iter_get_arg_type(&r) == DBUS_TYPE_BOOLEAN) {
          dbus_message_iter_get_basic(&r, &dismissed);
          if (dbus_message_iter_next(&r) &&
              dbus_message_iter_get_arg_type(&r) == DBUS_TYPE_VARIANT) {
            DBusMessageIter v;
            dbus_message_iter_recurse(&r, &v);
            // Only a single object path is taken from the result. Unlocking answers with an array
            // of paths, which gives none here, and unlock does not need it.
            result = read_path(&v);
          }
        }
        if (dismissed) return fail("the keyring's prompt was dismissed");
        return result;
      }
    }
  }
  return fail("the keyring's prompt was not answered in time");
}

struct Found {
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};

// Asks the service for the items matching all given attributes. The reply holds two arrays in a
// fixed order, unlocked items and then locked ones; no match is a success with both lists empty.
Result<Found> search(DBusConnection* conn, const Attributes& attrs) {
  Message msg = new_call(kServicePath, kService, "SearchItems");
  DBusMessageIter it;
  dbus_message_iter_init_append(msg.m, &it);
  append_attributes(&it, attrs);
  auto reply = call(conn, msg);
  if (!reply) return fail(reply.error());
  DBusMessageIter r;
  Found found;
  if (dbus_message_iter_init(reply->m, &r)) {
    found.unlocked = read_paths(&r);
    dbus_message_iter_next(&r);
    found.locked = read_paths(&r);
  }
  return found;
}

// Unlocks the given items or collections, waiting for the person if the service asks for it. An
// empty list returns without a call.
Result<void> unlock(DBusConnection* conn, const std::vector<std::string>& objects) {
  if (objects.empty()) return {};
  Message msg = new_call(kServicePath, kService, "Unlock");
  DBusMessageIter it;
  dbus_message_iter_init_append(msg.m, &it);
  append_paths(&it, objects);
  auto reply = call(conn, msg);
  if (!reply) return fail(reply.error());
  DBusMessageIter r;
  if (!dbus_message_iter_init(reply->m, &r)) return {};
  // The reply is (ao unlocked, o prompt); the first argument is skipped to reach the prompt.
  dbus_message_iter_next(&r);
  auto prompt = read_path(&r);
  if (auto p = run_prompt(conn, prompt.value_or("/")); !p) return fail(p.error());
  return {};
}

// Every item of the entry, unlocked.
Result<std::vector<std::string>> items_of(DBusConnection* conn, std::string_view service,
                                          std::string_view account) {
  auto found = search(conn, search_attributes(service, account));
  if (!found) return fail(found.error());
  if (auto u = unlock(conn, found->locked); !u) return fail(u.error());
  // Items that were unlocked from the start come first, so front(), which get and set use, prefers
  // them. With A unlocked and B and C locked, the list is A, B, C.
  std::vector<std::string> items = found->unlocked;
  items.insert(items.end(), found->locked.begin(), found->locked.end());
  return items;
}

// Reads a property of the service object. The value comes back wrapped in a variant, which the
// caller must open.
Result<Message> property(DBusConnection* conn, const char* iface, const char* name) {
  Message msg = new_call(kServicePath, "org.freedesktop.DBus.Properties", "Get");
  DBusMessageIter it;
  dbus_message_iter_init_append(msg.m, &it);
  append_string(&it, iface);
  append_string(&it, name);
  return call(conn, msg);
}

// The collection new entries go to: the default one; without a default, the login collection;
// without either, a new collection made the default (the keyring may ask the person to protect
// it with a password).
Result<std::string> collection_for_new_items(DBusConnection* conn) {
  {
    // An alias that points nowhere is answered with "/". That and a failed call both lead on to
    // the next choice instead of ending the operation.
    Message msg = new_call(kServicePath, kService, "ReadAlias");
    DBusMessageIter it;
    dbus_message_iter_init_append(msg.m, &it);
    append_string(&it, "default");
    if (auto reply = call(conn, msg)) {
      DBusMessageIter r;
      if (dbus_message_iter_init(reply->m, &r)) {
        if (auto p = read_path(&r); p && *p != "/") return *p;
      }
    }
  }
  if (auto reply = property(conn, kService, "Collections")) {
    DBusMessageIter r, v;
    if (dbus_message_iter_init(reply->m, &r) &&
        dbus_message_iter_get_arg_type(&r) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&r, &v);
      for (const auto& path : read_paths(&v)) {
        if (path == kLoginCollection) return path;
      }
    }
  }
  Message msg = new_call(kServicePath, kService, "CreateCollection");
  DBusMessageIter it, props, entry, v;
  dbus_message_iter_init_append(msg.m, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &props);
  dbus_message_iter_open_container(&props, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  append_string(&entry, "org.freedesktop.Secret.Collection.Label");
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &v);
  append_string(&v, "Login");
  dbus_message_iter_close_container(&entry, &v);
  dbus_message_iter_close_container(&props, &entry);
  dbus_message_iter_close_container(&it, &props);
  // The alias given here makes the new collection the default, so the next ReadAlias finds it.
  append_string(&it, "default");
  auto reply = call(conn, msg);
  if (!reply) return fail(reply.error());
  DBusMessageIter r;
  std::optional<std::string> made;
  std::optional<std::string> prompt;
  if (dbus_message_iter_init(reply->m, &r)) {
    made = read_path(&r);
    dbus_message_iter_next(&r);
    prompt = read_path(&r);
  }
  // The reply is (o collection, o prompt). A real collection path means it was made at once; "/"
  // means it comes into being only after the prompt, whose result then holds the path.
  if (made && *made != "/") return *made;
  auto prompted = run_prompt(conn, prompt.value_or("/"));
  if (!prompted) return fail(prompted.error());
  if (!*prompted || **prompted == "/") return fail("no collection could be created for the entry");
  return **prompted;
}

}  // namespace

SecretService::Conn::~Conn() {
  if (bus) {
    // A private connection must be closed before its last reference is dropped; libdbus does not
    // close it by itself.
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
}

// Builds a ready connection in order: open, register, then open the session. On a failure at any
// step the Conn is destroyed on return, which closes what was opened.
Result<std::unique_ptr<SecretService::Conn>> SecretService::connect_session() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return fail("no session bus is set");
  // Makes libdbus usable from several threads, as operations may run at the same time on
  // connections of their own.
  dbus_threads_init_default();
  ErrorGuard err;
  auto conn = std::make_unique<SecretService::Conn>();
  // A private connection is not shared with other users of libdbus in the process, so closing it
  // disturbs nobody else.
  conn->bus = dbus_connection_open_private(address, &err.e);
  if (!conn->bus) return fail(err.text());
  // Keeps libdbus from ending the whole process when the bus goes away; the loss is noticed in
  // run_prompt and give_back instead.
  dbus_connection_set_exit_on_disconnect(conn->bus, FALSE);
  // The bus accepts other calls only after this registration, which gives the connection its
  // unique name.
  if (!dbus_bus_register(conn->bus, &err.e)) return fail(err.text());
  Message msg = new_call(kServicePath, kService, "OpenSession");
  DBusMessageIter it, variant;
  dbus_message_iter_init_append(msg.m, &it);
  append_string(&it, "plain");
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &variant);
  append_string(&variant, "");
  dbus_message_iter_close_container(&it, &variant);
  auto reply = call(conn->bus, msg);
  if (!reply) return fail(reply.error());
  DBusMessageIter r;
  std::optional<std::string> session;
  if (dbus_message_iter_init(reply->m, &r)) {
    // The reply is (v output, o session); a "plain" session needs nothing from the output.
    dbus_message_iter_next(&r);
    session = read_path(&r);
  }
  if (!session) return fail("the Secret Service opened no session");
  conn->session = *session;
  return conn;
}

// A connection taken for one operation, given back when it ends.
class SecretService::Lease {
 public:
  Lease(SecretService& owner, std::unique_ptr<Conn> conn) : owner_(owner), conn_(std::move(conn)) {}
  // Runs on early error returns as well, so an operation that fails still gives its connection
  // back.
  ~Lease() { owner_.give_back(std::move(conn_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  [[nodiscard]] DBusConnection* bus() const { return conn_->bus; }
  [[nodiscard]] const std::string& session() const { return conn_->session; }

 private:
  SecretService& owner_;
  std::unique_ptr<Conn> conn_;
};

SecretService::~SecretService() = default;

SecretService& SecretService::shared() {
  static SecretService store;
  return store;
}

// Hands out a connection that the caller then owns alone. tried_ and opened_ record the first
// attempt: if it fails, opened_ stays false and later calls fail at once with the same message.
Result<std::unique_ptr<SecretService::Conn>> SecretService::acquire() {
  std::unique_lock lock(mu_);
  if (!tried_) {
    // The first use opens the store; uses at the same time wait for that outcome.
    tried_ = true;
    // mu_ stays locked during this first connection, which is what makes the others wait.
    auto conn = connect_session();
    if (!conn) return fail(std::string(no_default_store));
    opened_ = true;
    return conn;
  }
  if (!opened_) return fail(std::string(no_default_store));
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return conn;
  }
  // Released before connecting, so a slow bus does not keep other operations from taking or
  // returning idle connections. A failure here reports its own reason and leaves opened_ as it is.
  lock.unlock();
  return connect_session();
}

// Keeps a live connection for reuse, up to four. If five operations end together, four connections
// are kept and the fifth is closed by its destructor; one that has lost the bus is not kept.
void SecretService::give_back(std::unique_ptr<Conn> conn) {
  constexpr std::size_t kKept = 4;
  if (!conn || !dbus_connection_get_is_connected(conn->bus)) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < kKept) idle_.push_back(std::move(conn));
}

Result<std::optional<std::string>> SecretService::get(std::string_view service,
                                                      std::string_view account) {
  auto taken = acquire();
  if (!taken) return fail(taken.error());
  Lease conn(*this, std::move(*taken));
  auto items = items_of(conn.bus(), service, account);
  if (!items) return fail(items.error());
  // No matching item is a success without a value, which callers can tell from a failure.
  if (items->empty()) return std::optional<std::string>();
  Message msg = new_call(items->front(), kItem, "GetSecret");
  DBusMessageIter it;
  dbus_message_iter_init_append(msg.m, &it);
  // The service hands the secret over within a session, so this must be the session opened on this
  // same connection.
  append_path(&it, conn.session());
  auto reply = call(conn.bus(), msg);
  if (!reply) return fail(reply.error());
  DBusMessageIter r, st, value;
  if (!dbus_message_iter_init(reply->m, &r) ||
      dbus_message_iter_get_arg_type(&r) != DBUS_TYPE_STRUCT) {
    return fail("the secret came back in an unknown form");
  }
  // The struct is (o session, ay parameters, ay value, s content type); two steps lead to the
  // value.
  dbus_message_iter_recurse(&r, &st);
  dbus_message_iter_next(&st);  // session
  dbus_message_iter_next(&st);  // parameters
  if (dbus_message_iter_get_arg_type(&st) != DBUS_TYPE_ARRAY) {
    return fail("the secret came back in an unknown form");
  }
  dbus_message_iter_recurse(&st, &value);
  const char* bytes = nullptr;
  int n = 0;
  // An empty secret has no first byte to look at, so n stays 0 and the result is an empty string,
  // not a missing one.
  if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_BYTE) {
    dbus_message_iter_get_fixed_array(&value, &bytes, &n);
  }
  // bytes points into the reply, so the secret is copied before the reply is released.
  return std::optional<std::string>(std::string(bytes ? bytes : "", static_cast<std::size_t>(n)));
}

Result<void> SecretService::set(std::string_view service, std::string_view account,
                                std::string_view secret) {
  auto taken = acquire();
  if (!taken) return fail(taken.error());
  Lease conn(*this, std::move(*taken));
  auto items = items_of(conn.bus(), service, account);
  if (!items) return fail(items.error());
  // An existing entry keeps its label, attributes and collection; only the secret of the first
  // match is replaced.
  if (!items->empty()) {
    Message msg = new_call(items->front(), kItem, "SetSecret");
    DBusMessageIter it;
    dbus_message_iter_init_append(msg.m, &it);
    append_secret(&it, conn.session(), secret);
    auto reply = call(conn.bus(), msg);
    if (!reply) return fail(reply.error());
    return {};
  }

  auto collection = collection_for_new_items(conn.bus());
  if (!collection) return fail(collection.error());
  // The collection may be locked even though no item was found in it, and an item can be created
  // only in an unlocked one.
  if (auto u = unlock(conn.bus(), {*collection}); !u) return fail(u.error());

  // CreateItem takes (a{sv} properties, the secret struct, b replace), appended in exactly this
  // order.
  Message msg = new_call(*collection, kCollection, "CreateItem");
  DBusMessageIter it, props;
  dbus_message_iter_init_append(msg.m, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &props);
  {
    DBusMessageIter entry, v;
    dbus_message_iter_open_container(&props, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    append_string(&entry, "org.freedesktop.Secret.Item.Label");
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &v);
    // The name shown in keyring tools: service "svc" and account "example.org" give "svc
    // (example.org)".
    append_string(&v, std::string(service) + " (" + std::string(account) + ")");
    dbus_message_iter_close_container(&entry, &v);
    dbus_message_iter_close_container(&props, &entry);
  }
  {
    DBusMessageIter entry, v;
    dbus_message_iter_open_container(&props, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    append_string(&entry, "org.freedesktop.Secret.Item.Attributes");
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a{ss}", &v);
    Attributes attrs = search_attributes(service, account);
    attrs.emplace_back("xdg:schema", kGenericSchema);
    append_attributes(&v, attrs);
    dbus_message_iter_close_container(&entry, &v);
    dbus_message_iter_close_container(&props, &entry);
  }
  dbus_message_iter_close_container(&it, &props);
  append_secret(&it, conn.session(), secret);
  // Asks the service to replace an item with the same attributes instead of adding a second one,
  // should another program have created it since the search.
  dbus_bool_t replace = TRUE;
  dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &replace);
  auto reply = call(conn.bus(), msg);
  if (!reply) return fail(reply.error());
  DBusMessageIter r;
  if (dbus_message_iter_init(reply->m, &r)) {
    // The reply is (o item, o prompt); the item's path is not needed.
    dbus_message_iter_next(&r);
    if (auto prompt = read_path(&r)) {
      if (auto p = run_prompt(conn.bus(), *prompt); !p) return fail(p.error());
    }
  }
  return {};
}

Result<void> SecretService::remove(std::string_view service, std::string_view account) {
  auto taken = acquire();
  if (!taken) return fail(taken.error());
  Lease conn(*this, std::move(*taken));
  auto items = items_of(conn.bus(), service, account);
  if (!items) return fail(items.error());
  // Deletes all matches, not just the first, so no duplicate is left to be found later. With none
  // the call succeeds; a failure stops the loop, with the earlier items already gone.
  for (const auto& item : *items) {
    auto reply = call(conn.bus(), new_call(item, kItem, "Delete"));
    if (!reply) return fail(reply.error());
    DBusMessageIter r;
    if (dbus_message_iter_init(reply->m, &r)) {
      // Delete answers with a prompt path alone, "/" when no consent is needed.
      if (auto prompt = read_path(&r)) {
        if (auto p = run_prompt(conn.bus(), *prompt); !p) return fail(p.error());
      }
    }
  }
  return {};
}

}  // namespace tdw::auth
