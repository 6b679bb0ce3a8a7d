/*
 * Builds the identity records as JSON and prints them for the main application and the display
 * helper. Each print function reads the running executable's identity, combines it with the build
 * provenance, and writes either one line to standard output or one failure sentence to standard
 * error. The record builders only return text, so they can be used without printing.
 */
#include "runtime/roles/identity_probe.h"

#include <cstdio>

#include "foundation/json/writer.h"

namespace halvo::runtime {
namespace {

// Writes keys into an object the caller has already opened and must close; both records share
// these fields.
void write_common(json::Writer& w, const BuildProvenance& provenance) {
  w.key("version");
  w.string(kHalvoVersion);
  w.key("os");
  w.string("linux");
  w.key("arch");
  w.string("x86_64");
  w.key("source_digest");
  w.string(provenance.source_digest);
  w.key("source_revision");
  w.string(provenance.source_revision);
}

int print_line(const std::string& record) {
  std::fwrite(record.data(), 1, record.size(), stdout);
  std::fputc('\n', stdout);
  // Output is buffered, so a write error may show only at the flush; its result therefore decides
  // the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

Result<std::string> main_identity_record(const display::ExecutableIdentity& identity, const BuildProvenance& provenance,
                                         EntryPoint entry_point) {
  std::string executable = HALVO_TRY(identity.serialize());
  json::Writer w;
  w.begin_object();
  w.key("name");
  w.string("Halvo");
  w.key("implementation");
  w.string("glaze");
  w.key("development_only");
  w.boolean(true);
  write_common(w, provenance);
  w.key("executable");
  // The identity is already serialized JSON, so it goes in raw as a nested value; string() would
  // turn it into quoted text.
  w.raw(executable);
  w.key("identity_complete");
  // An incomplete identity is still printed with status 0, and this field is the only sign of it
  // at the top level of the record.
  w.boolean(identity.is_complete());
  w.key("entrypoint");
  w.string(entry_point_name(entry_point));
  w.key("native_music_bridge");
  w.null();
  w.key("replacement_verified");
  w.boolean(false);
  w.end_object();
  return std::move(w).finish();
}

Result<std::string> display_identity_record(const display::ExecutableIdentity& identity,
                                            const BuildProvenance& provenance) {
  std::string service_identity = HALVO_TRY(identity.serialize());
  json::Writer w;
  w.begin_object();
  w.key("name");
  w.string("Halvo GLAZE Display");
  w.key("role");
  w.string("display-helper");
  w.key("protocol_version");
  w.unsigned_integer(1);
  write_common(w, provenance);
  w.key("replacement_verified");
  w.boolean(false);
  w.key("serviceIdentity");
  w.raw(service_identity);
  // Spelled differently from "identity_complete" in the main record, so a reader of both records
  // must look for each name.
  w.key("identityComplete");
  w.boolean(identity.is_complete());
  w.end_object();
  return std::move(w).finish();
}

int print_main_identity(EntryPoint entry_point) {
  const auto& provenance = build_provenance();
  auto identity = display::ExecutableIdentity::current("gui", provenance.source_digest, provenance.source_revision);
  // Folds a failed identity read and a failed record build into one Result, so a single branch
  // below reports either.
  auto record = identity ? main_identity_record(*identity, provenance, entry_point) : Result<std::string>(fail(identity.error()));
  if (!record) {
    std::fprintf(stderr, "The running candidate identity could not be read: %s\n", record.error().message.c_str());
    return 1;
  }
  return print_line(*record);
}

int print_display_identity() {
  const auto& provenance = build_provenance();
  auto identity =
      display::ExecutableIdentity::current("display-helper", provenance.source_digest, provenance.source_revision);
  auto record = identity ? display_identity_record(*identity, provenance) : Result<std::string>(fail(identity.error()));
  if (!record) {
    std::fprintf(stderr, "Display helper identity failed: %s\n", record.error().message.c_str());
    return 1;
  }
  return print_line(*record);
}

}  // namespace halvo::runtime
