/*
 * Gives the outcomes of an install, a livery and a check-out their action word, log text and JSON.
 * Each alternative has one `fields` template that lists its members, and the text sink and the
 * JSON sink both run through it, so names and order stay the same in the two forms. What differs
 * between them, the version and `leftover`, is written outside `fields`. The words come from
 * tables indexed by the variant's position, and the check-out's object nests the other two.
 */
#include "tdw/flow/outcomes.hpp"

#include <array>

#include "flow/describe.hpp"

namespace tdw::flow {
namespace {

using describe::JsonSink;
using describe::TextSink;

// The position is that of the alternative in the variant: index 1 gives "metadata_only" here and
// "MetadataOnly" in the table below. Reordering the variant without these tables would mislabel
// outcomes and still compile.
constexpr std::array<std::string_view, 4> install_actions = {"installed", "metadata_only",
                                                             "lease_only", "already_installed"};
constexpr std::array<std::string_view, 4> install_types = {"Installed", "MetadataOnly", "LeaseOnly",
                                                           "AlreadyInstalled"};
// The same rule holds for the livery's two tables, whose entries follow the order of the
// alternatives in LiveryOutcome.
constexpr std::array<std::string_view, 6> livery_actions = {"none",      "present", "left_out",
                                                            "installed", "blocked", "failed"};
constexpr std::array<std::string_view, 6> livery_types = {"None",      "Present", "LeftOut",
                                                          "Installed", "Blocked", "Failed"};

// The fields after the version (the version itself is written by each form its own way).
template <class S>
void fields(S& s, const InstallOutcome::Installed& e) {
  s("folder", e.folder);
  s("replaced", e.replaced);
  s("files", e.files);
  s("registry_index", e.registry_index);
  s("last_used", e.last_used);
  s("backup", e.backup);
}
template <class S>
void fields(S& s, const InstallOutcome::MetadataOnly& e) {
  s("last_used", e.last_used);
}
// Empty but needed: the visitors call `fields` for every alternative, and without this overload
// they would not compile.
template <class S>
void fields(S&, const InstallOutcome::LeaseOnly&) {}
template <class S>
void fields(S& s, const InstallOutcome::AlreadyInstalled& e) {
  // install_text writes `folder` on its own for the booked form, so a field added here does not
  // show up there.
  s("folder", e.folder);
  s("last_used", e.last_used);
}

template <class S>
void fields(S&, const LiveryOutcome::None&) {}
template <class S>
void fields(S& s, const LiveryOutcome::Present& e) {
  s("name", e.name);
}
template <class S>
void fields(S& s, const LiveryOutcome::LeftOut& e) {
  s("name", e.name);
}
template <class S>
void fields(S& s, const LiveryOutcome::Installed& e) {
  s("name", e.name);
  s("files", e.files);
  s("bytes", e.bytes);
}
template <class S>
void fields(S& s, const LiveryOutcome::Blocked& e) {
  s("name", e.name);
}
template <class S>
void fields(S& s, const LiveryOutcome::Failed& e) {
  s("name", e.name);
  s("error", e.error);
}

// Tests for a member called `version` at compile time, so an alternative that gains one gets it
// written in both forms without a change to the visitors.
template <class T>
constexpr bool has_version = requires(const T& t) {
  t.version;
};

// A version record in the log's text form: every field in the record's order, the optional ones
// as None or Some, the counters as their compact JSON.
std::string version_text(const api::VersionSummary& v) {
  TextSink sink("VersionSummary");
  sink("id", v.id);
  sink("seq", v.seq);
  sink("kind", v.kind);
  sink("cl650_version", v.cl650_version);
  sink("last_saved_utc", v.last_saved_utc);
  sink("on_gnd", v.on_gnd);
  sink("parked", v.parked);
  sink("created_at", v.created_at);
  // An absent size gives None, and one of 1024 bytes gives Some(1024).
  sink.raw("bytes", v.bytes ? "Some(" + std::to_string(*v.bytes) + ")" : std::string("None"));
  sink("sha256", v.sha256);
  sink.raw("counters",
           v.counters ? "Some(" + json::write_compact(*v.counters) + ")" : std::string("None"));
  return sink.finish();
}

// The text form; `booked` shows AlreadyInstalled without `last_used`, as the check-out logs it.
std::string install_text(const InstallOutcome& outcome, bool booked) {
  return std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The index belongs to the alternative being visited, so the name and the fields after it
        // match.
        TextSink sink(install_types[outcome.v.index()]);
        if constexpr (has_version<T>) sink.raw("version", version_text(e.version));
        // Decided at compile time, since the branch uses `folder`, which not every alternative
        // has.
        if constexpr (std::is_same_v<T, InstallOutcome::AlreadyInstalled>) {
          // Leaves before `fields` is reached; the version has been written by then, so the booked
          // form holds the version and the folder.
          if (booked) {
            sink("folder", e.folder);
            return sink.finish();
          }
        }
        fields(sink, e);
        // The text shows `leftover` even when it is unset, whereas the JSON leaves the key out;
        // that is why it is missing from the shared list.
        if constexpr (std::is_same_v<T, InstallOutcome::Installed>) sink("leftover", e.leftover);
        return sink.finish();
      },
      outcome.v);
}

}  // namespace

// The index is not checked against the table, so the table needs an entry for each alternative.
std::string_view InstallOutcome::action() const noexcept { return install_actions[v.index()]; }

std::string InstallOutcome::text() const { return install_text(*this, false); }
std::string InstallOutcome::booked_text() const { return install_text(*this, true); }

std::string_view LiveryOutcome::action() const noexcept { return livery_actions[v.index()]; }

std::string LiveryOutcome::text() const {
  return std::visit(
      [&](const auto& e) {
        TextSink sink(livery_types[v.index()]);
        fields(sink, e);
        return sink.finish();
      },
      v);
}

// Writes one object: the action first, then the version where there is one, then the shared
// fields.
void json_write(json::Writer& w, const InstallOutcome& outcome) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        w.begin_object();
        w.key("action");
        w.write_string(outcome.action());
        if constexpr (has_version<T>) {
          w.key("version");
          json::write_to(w, e.version);
        }
        // The sink writes through the same writer, so its fields land in the object opened above
        // and have to come before end_object.
        JsonSink sink(&w);
        fields(sink, e);
        if constexpr (std::is_same_v<T, InstallOutcome::Installed>) {
          // Without a value no key is written at all, not even a null.
          if (e.leftover) sink("leftover", *e.leftover);
        }
        w.end_object();
      },
      outcome.v);
}

// An outcome without fields is still an object: None gives {"action":"none"}.
void json_write(json::Writer& w, const LiveryOutcome& outcome) {
  std::visit(
      [&](const auto& e) {
        w.begin_object();
        w.key("action");
        w.write_string(outcome.action());
        JsonSink sink(&w);
        fields(sink, e);
        w.end_object();
      },
      outcome.v);
}

// All three keys are written for each check-out. The nested writers open and close their own
// objects, so only the outer one is closed here.
void json_write(json::Writer& w, const CheckoutOutcome& outcome) {
  w.begin_object();
  w.key("lease");
  json::write_to(w, outcome.lease);
  w.key("install");
  json_write(w, outcome.install);
  w.key("livery");
  json_write(w, outcome.livery);
  w.end_object();
}

}  // namespace tdw::flow
