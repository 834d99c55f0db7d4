// The flows' events in their two forms, the log's text and the pages' JSON, both written from one
// table per event type: each variant's two names and its fields.
#include "tdw/flow/events.hpp"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "flow/describe.hpp"

namespace tdw::flow {
namespace {

using describe::JsonSink;
using describe::TextSink;

// ---- what a table row is made of ----

// A named field: its name and the member that keeps it. A secret field goes to the pages but
// never into the log (the lease token).
template <class R, class V>
struct Field {
  std::string_view name;
  // A pointer to member and not a value: the row is a compile-time constant and is applied to
  // whichever record is being written.
  V R::*member;
  bool secret = false;
};

// The variant's one unnamed value: in parentheses in the log, the whole of "data" on the pages.
template <class R, class V>
struct Inner {
  // Has no name of its own, since neither form writes one for it.
  V R::*member;
};

// One variant: its name in the log ("StaleEntryKept"), its name on the pages
// ("stale_entry_kept") and its fields in order (none, named fields, or one inner value).
template <class R, class... F>
struct Form {
  using Record = R;
  std::string_view type;
  std::string_view record;
  std::tuple<F...> fields;
};

// R is named by the caller and the field types are deduced. The fields keep the order of the
// arguments, which is the order they are written in.
template <class R, class... F>
constexpr Form<R, F...> form(std::string_view type, std::string_view record, F... fields) {
  return {type, record, {fields...}};
}
// R and V both follow from the member pointer, so a row need not repeat the member's type.
template <class R, class V>
constexpr Field<R, V> field(std::string_view name, V R::*member) {
  return {name, member};
}
// Same as field() but for the mark that put() looks at. Use it for a value that must stay out of
// the log; with field() the token would be printed there.
template <class R, class V>
constexpr Field<R, V> secret(std::string_view name, V R::*member) {
  return {name, member, true};
}
template <class R, class V>
constexpr Inner<R, V> inner(V R::*member) {
  return {member};
}

// ---- the tables, one row per variant in the variant's order ----

using CE = CheckinEvent;
using SE = SessionEvent;
using WE = WatchEvent;

// A new alternative of the variant needs its row at the same position here. The first name goes to
// type_name() and the log, the second to record_name() and the pages, so changing the second
// changes what the pages receive.
constexpr std::tuple checkin_forms{
    form<CE::Resuming>("Resuming", "resuming", field("path", &CE::Resuming::path),
                       field("uploaded", &CE::Resuming::uploaded)),
    form<CE::StaleEntryKept>("StaleEntryKept", "stale_entry_kept",
                             field("path", &CE::StaleEntryKept::path)),
    form<CE::EntryReplaced>("EntryReplaced", "entry_replaced",
                            field("path", &CE::EntryReplaced::path)),
    form<CE::Warning>("Warning", "warning", inner(&CE::Warning::text)),
    form<CE::Packed>("Packed", "packed", field("files", &CE::Packed::files),
                     field("bytes", &CE::Packed::bytes)),
    form<CE::Uploading>("Uploading", "uploading", field("bytes", &CE::Uploading::bytes),
                        field("attempt", &CE::Uploading::attempt)),
    form<CE::Uploaded>("Uploaded", "uploaded"),
    form<CE::Retrying>("Retrying", "retrying", field("error", &CE::Retrying::error),
                       field("wait", &CE::Retrying::wait)),
    form<CE::Committing>("Committing", "committing"),
};

// LeaseReused has only a secret field: its log text is the bare "LeaseReused", while the pages
// still get "data" with the token in it. LeaseAcquired shows its expires_at in the log and leaves
// the token out.
constexpr std::tuple session_forms{
    form<SE::LeaseAcquired>("LeaseAcquired", "lease_acquired",
                            secret("token", &SE::LeaseAcquired::token),
                            field("expires_at", &SE::LeaseAcquired::expires_at)),
    form<SE::LeaseReused>("LeaseReused", "lease_reused", secret("token", &SE::LeaseReused::token)),
    form<SE::Heartbeat>("Heartbeat", "heartbeat", field("expires_at", &SE::Heartbeat::expires_at)),
    form<SE::Offline>("Offline", "offline", field("expires_at", &SE::Offline::expires_at),
                      field("error", &SE::Offline::error)),
    form<SE::WaitingForSim>("WaitingForSim", "waiting_for_sim"),
    form<SE::SimRunning>("SimRunning", "sim_running"),
    form<SE::SimClosed>("SimClosed", "sim_closed"),
    form<SE::SimLostInFlight>("SimLostInFlight", "sim_lost_in_flight",
                              field("minutes_left", &SE::SimLostInFlight::minutes_left)),
    form<SE::SimBack>("SimBack", "sim_back"),
    form<SE::WaitingQuiet>("WaitingQuiet", "waiting_quiet",
                           field("seconds_left", &SE::WaitingQuiet::seconds_left)),
    form<SE::SpoolAttached>("SpoolAttached", "spool_attached",
                            field("events", &SE::SpoolAttached::events)),
    form<SE::TrackAttached>("TrackAttached", "track_attached",
                            field("samples", &SE::TrackAttached::samples)),
    form<SE::CheckingIn>("CheckingIn", "checking_in"),
    form<SE::Checkin>("Checkin", "checkin", inner(&SE::Checkin::event)),
    form<SE::Plugin>("Plugin", "plugin", field("linked", &SE::Plugin::linked)),
    form<SE::PluginBehind>("PluginBehind", "plugin_behind",
                           field("found", &SE::PluginBehind::found),
                           field("latest", &SE::PluginBehind::latest)),
    form<SE::MaintenanceStarted>("MaintenanceStarted", "maintenance_started",
                                 field("action", &SE::MaintenanceStarted::action),
                                 field("completes_at", &SE::MaintenanceStarted::completes_at)),
    form<SE::MaintenanceDone>("MaintenanceDone", "maintenance_done",
                              field("action", &SE::MaintenanceDone::action)),
    form<SE::FaultsApplied>(
        "FaultsApplied", "faults_applied", field("set", &SE::FaultsApplied::set),
        field("clear", &SE::FaultsApplied::clear), field("services", &SE::FaultsApplied::services)),
    form<SE::LivePublished>("LivePublished", "live_published",
                            field("seq", &SE::LivePublished::seq)),
    form<SE::LiveRefused>("LiveRefused", "live_refused", field("error", &SE::LiveRefused::error)),
    form<SE::CockpitShared>("CockpitShared", "cockpit_shared",
                            field("name", &SE::CockpitShared::name)),
    form<SE::Crew>("Crew", "crew", field("guest", &SE::Crew::guest), field("role", &SE::Crew::role),
                   field("pilot_seat", &SE::Crew::pilot_seat)),
    form<SE::MaintenanceRefused>("MaintenanceRefused", "maintenance_refused",
                                 field("action", &SE::MaintenanceRefused::action),
                                 field("error", &SE::MaintenanceRefused::error)),
};

// Plugin, PluginBehind and Crew are also session events, with the same names and field names. The
// records are separate types, so a change to one of these rows has to be made in both tables if
// the forms are to stay alike.
constexpr std::tuple watch_forms{
    form<WE::Holder>("Holder", "holder", field("handle", &WE::Holder::handle),
                     field("name", &WE::Holder::name),
                     field("expires_at", &WE::Holder::expires_at)),
    form<WE::Install>("Install", "install", inner(&WE::Install::outcome)),
    form<WE::Livery>("Livery", "livery", inner(&WE::Livery::outcome)),
    form<WE::Live>("Live", "live", field("seq", &WE::Live::seq),
                   field("windshield_bugs", &WE::Live::windshield_bugs),
                   field("cabin_dirt", &WE::Live::cabin_dirt)),
    form<WE::Waiting>("Waiting", "waiting"),
    form<WE::Plugin>("Plugin", "plugin", field("linked", &WE::Plugin::linked)),
    form<WE::PluginBehind>("PluginBehind", "plugin_behind",
                           field("found", &WE::PluginBehind::found),
                           field("latest", &WE::PluginBehind::latest)),
    form<WE::Crew>("Crew", "crew", field("guest", &WE::Crew::guest), field("role", &WE::Crew::role),
                   field("pilot_seat", &WE::Crew::pilot_seat)),
};

// A table holds exactly its variant's alternatives, in their order.
template <class Variant, class Forms, std::size_t... I>
constexpr bool in_order(std::index_sequence<I...>) {
  // The size test catches a table with rows to spare. One that is too short already fails to
  // compile, as tuple_element has no entry for the last index.
  return std::tuple_size_v<Forms> == sizeof...(I) &&
         (std::is_same_v<typename std::tuple_element_t<I, Forms>::Record,
                         std::variant_alternative_t<I, Variant>> &&
          ...);
}
template <class Variant, class Forms>
constexpr bool in_variant_order =
    in_order<Variant, Forms>(std::make_index_sequence<std::variant_size_v<Variant>>{});
// Both the name arrays and the row lookup rest on these three checks: they use a position in the
// variant as a position in the table.
static_assert(in_variant_order<CheckinEvent::Variant, decltype(checkin_forms)>);
static_assert(in_variant_order<SessionEvent::Variant, decltype(session_forms)>);
static_assert(in_variant_order<WatchEvent::Variant, decltype(watch_forms)>);

// ---- reading the tables ----

template <class Forms>
constexpr auto type_names(const Forms& forms) {
  // Unpacks the tuple into an array because the rows have different types, and a tuple cannot be
  // indexed with a value known only at run time, such as v.index().
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.type...}; },
      forms);
}
template <class Forms>
constexpr auto record_names(const Forms& forms) {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.record...}; },
      forms);
}

// The position of T among the variant's alternatives.
template <class T, class Variant, std::size_t... I>
constexpr std::size_t position(std::index_sequence<I...>) {
  // The fold stops at the first match, with `at` set to its index. A T that is not among the
  // alternatives would also give 0, so T must be one of them; with_form takes it from the visited
  // value, which ensures that.
  std::size_t at = 0;
  ((std::is_same_v<T, std::variant_alternative_t<I, Variant>> ? (at = I, true) : false) || ...);
  return at;
}
// A constant, because std::get needs the index as a template argument.
template <class T, class Variant>
constexpr std::size_t alternative =
    position<T, Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});

// Calls `fn(form, value)` with the row of the value the variant holds.
template <class Variant, class Forms, class Fn>
decltype(auto) with_form(const Variant& v, const Forms& forms, Fn&& fn) {
  // std::visit needs one return type for all alternatives, so `fn` must return the same type
  // whatever the row: a std::string for event_text and nothing for event_json.
  return std::visit(
      [&](const auto& e) -> decltype(auto) {
        using T = std::decay_t<decltype(e)>;
        // The row is found by the type of the value and not by v.index(), which is not known at
        // compile time. `fn` is therefore compiled once per alternative, with the exact row type
        // at hand for its `if constexpr`.
        return fn(std::get<alternative<T, Variant>>(forms), e);
      },
      v);
}

// R is deduced from both the row and the record and must agree, so a row that names another
// record's member does not compile.
template <class Sink, class R, class V>
void put(Sink& sink, const Field<R, V>& f, const R& e) {
  // The sink decides what secrecy means: TextSink drops the value without even its name, JsonSink
  // writes it like any other field.
  if (f.secret) {
    sink.secret(f.name, e.*f.member);
  } else {
    sink(f.name, e.*f.member);
  }
}

template <class T>
constexpr bool is_inner = false;
template <class R, class V>
constexpr bool is_inner<Inner<R, V>> = true;

template <class T>
constexpr bool inner_form = false;
// A fold over no fields is false, so a row such as Uploaded counts as a form without an inner
// value.
template <class R, class... F>
constexpr bool inner_form<Form<R, F...>> = (is_inner<F> || ...);

// The plain function wins over the template for a std::string, which has no text() of its own and
// is shown quoted.
std::string inner_text(const std::string& text) { return describe::quoted_text(text); }
template <class V>
std::string inner_text(const V& value) {
  return value.text();
}

void inner_json(json::Writer& w, const std::string& text) { w.write_string(text); }
// The inner type must have a json_write overload, as it must have text() for the log. A
// CheckinEvent has both, which is how one event can be nested in another.
template <class V>
void inner_json(json::Writer& w, const V& value) {
  json_write(w, value);
}

// "Name", "Name { field: value, ... }" or "Name(inner)".
template <class Variant, class Forms>
std::string event_text(const Variant& v, const Forms& forms) {
  // A CheckinEvent as the inner value runs through this function again by its text(): a session's
  // Checkin around an Uploaded gives "Checkin(Uploaded)".
  return with_form(v, forms, [](const auto& form, const auto& e) {
    using F = std::decay_t<decltype(form)>;
    // F has to be the decayed type: inner_form is specialised for a plain Form, and the const
    // reference that `form` is would fall to the general case, false.
    if constexpr (inner_form<F>) {
      // Only the first entry is read, so an inner value must stand alone in its row; fields put
      // after it would not be shown.
      const auto& value = e.*std::get<0>(form.fields).member;
      std::string out(form.type);
      out += '(';
      out += inner_text(value);
      out += ')';
      return out;
    } else {
      // The sink opens the brace with the first field and closes it only if it was opened, so a
      // row without fields gives just its name.
      TextSink sink(form.type);
      // The comma fold runs from left to right, which keeps the fields in table order.
      std::apply([&](const auto&... f) { (put(sink, f, e), ...); }, form.fields);
      return sink.finish();
    }
  });
}

// {"type": name} with "data": the fields as an object, or the inner value; no "data" without.
template <class Variant, class Forms>
void event_json(json::Writer& w, const Variant& v, const Forms& forms) {
  // Writes one complete object at the writer's current place, so it serves for a top-level event
  // and for one inside another's "data". An Uploaded gives {"type":"uploaded"}; inside a Checkin
  // it becomes {"type":"checkin","data":{"type":"uploaded"}}.
  with_form(v, forms, [&w](const auto& form, const auto& e) {
    using F = std::decay_t<decltype(form)>;
    w.begin_object();
    w.key("type");
    w.write_string(form.record);
    if constexpr (inner_form<F>) {
      w.key("data");
      // The inner value follows its key directly, with no object around it: a string stays a
      // string.
      inner_json(w, e.*std::get<0>(form.fields).member);
    } else if constexpr (std::tuple_size_v<decltype(F::fields)> > 0) {
      w.key("data");
      // This object has to be opened here, since JsonSink writes only members and neither opens
      // nor closes what holds them.
      w.begin_object();
      JsonSink sink(&w);
      std::apply([&](const auto&... f) { (put(sink, f, e), ...); }, form.fields);
      w.end_object();
    }
    w.end_object();
  });
}

// Computed at compile time, so the name functions below only index an array and allocate nothing.
constexpr auto checkin_types = type_names(checkin_forms);
constexpr auto checkin_records = record_names(checkin_forms);
constexpr auto session_types = type_names(session_forms);
constexpr auto session_records = record_names(session_forms);
constexpr auto watch_types = type_names(watch_forms);
constexpr auto watch_records = record_names(watch_forms);

}  // namespace

// The returned view refers to a literal of the table and does not depend on the event's lifetime.
std::string_view CheckinEvent::type_name() const noexcept { return checkin_types[v.index()]; }
std::string_view CheckinEvent::record_name() const noexcept { return checkin_records[v.index()]; }
std::string CheckinEvent::text() const { return event_text(v, checkin_forms); }

std::string_view SessionEvent::type_name() const noexcept { return session_types[v.index()]; }
std::string_view SessionEvent::record_name() const noexcept { return session_records[v.index()]; }
std::string SessionEvent::text() const { return event_text(v, session_forms); }

std::string_view WatchEvent::type_name() const noexcept { return watch_types[v.index()]; }
std::string_view WatchEvent::record_name() const noexcept { return watch_records[v.index()]; }
std::string WatchEvent::text() const { return event_text(v, watch_forms); }

// Uses the same table as text(), so a field added to a row appears in both forms, or only here if
// it is marked secret.
void json_write(json::Writer& w, const CheckinEvent& event) {
  event_json(w, event.v, checkin_forms);
}
void json_write(json::Writer& w, const SessionEvent& event) {
  event_json(w, event.v, session_forms);
}
void json_write(json::Writer& w, const WatchEvent& event) { event_json(w, event.v, watch_forms); }

}  // namespace tdw::flow
