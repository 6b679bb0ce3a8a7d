/*
 * Decodes the compositor's JSON client and monitor lists into plain records. Each record has a
 * json_table that ties member names to fields and says which must be present, and decode_list
 * first checks that the reply is an array before the generic decoder walks it. The tables stay
 * outside the unnamed namespaces, in the records' own namespace, where argument-dependent lookup
 * on type_identity can find them.
 */
#include "platform/compositor_window/records.h"

#include "foundation/json/record.h"

namespace halvo::compositor_window {
namespace {

// A JSON array of exactly N numbers.
template <std::size_t N, json::detail::FixedName Expected>
struct Numbers {
  // Reads exactly N numbers. For N = 4 and [0,0,0], the array ends at i = 3 and the error reads
  // "invalid length 3, expected an array of length 4"; a surplus element is left to
  // end_fixed_array to refuse.
  static bool read(json::Reader& r, std::array<double, N>& out) {
    if (r.peek() != '[') return r.invalid_type(Expected.view());
    if (!r.begin_array()) return false;
    for (std::size_t i = 0; i < N; ++i) {
      bool done = false;
      if (!r.next_element(done)) return false;
      if (done) return r.fail(json::detail::invalid_length(i, Expected.view()));
      if (!json::F64::read(r, out[i])) return false;
    }
    return r.end_fixed_array(N);
  }
  static void write(json::Writer& w, const std::array<double, N>& values) {
    w.begin_array();
    for (double v : values) w.floating(v);
    w.end_array();
  }
};
using Pair = Numbers<2, "an array of length 2">;
using Insets = Numbers<4, "an array of length 4">;

}  // namespace

constexpr auto json_table(std::type_identity<Workspace>) {
  using namespace halvo::json;
  return record<Workspace>("Workspace", lenient, required("name", &Workspace::name));
}

// With optional members, a window that lacks some of them does not spoil the whole list. Whether
// the own window has what it needs is decided later, in own_window_from.
constexpr auto json_table(std::type_identity<Client>) {
  using namespace halvo::json;
  return record<Client>("Client", lenient, optional("address", &Client::address), optional("pid", &Client::pid),
                        optional("class", &Client::class_name), optional("mapped", &Client::mapped),
                        optional("floating", &Client::floating), optional("xwayland", &Client::xwayland),
                        optional("hidden", &Client::hidden), optional<Pair>("at", &Client::at),
                        optional<Pair>("size", &Client::size), optional("monitor", &Client::monitor),
                        optional("fullscreen", &Client::fullscreen),
                        optional("fullscreenClient", &Client::fullscreen_client),
                        optional("workspace", &Client::workspace));
}

// The geometry members are required, so a single monitor without one of them fails the whole list.
constexpr auto json_table(std::type_identity<Monitor>) {
  using namespace halvo::json;
  return record<Monitor>("Monitor", lenient, required("id", &Monitor::id), required("x", &Monitor::x),
                         required("y", &Monitor::y), required("width", &Monitor::width),
                         required("height", &Monitor::height), required("scale", &Monitor::scale),
                         required("transform", &Monitor::transform), required<Insets>("reserved", &Monitor::reserved),
                         optional("disabled", &Monitor::disabled));
}

namespace {

template <class T>
Result<std::vector<T>> decode_list(std::string_view text, std::string_view expected) {
  // The probe exists for its error text, which names the expected list instead of a bare array.
  // Decoding then starts again from the beginning of the text with its own reader.
  json::Reader probe(text);
  if (probe.peek() != '[') {
    probe.invalid_type(expected);
    return std::unexpected(probe.take_error());
  }
  return json::decode<std::vector<T>>(text);
}

}  // namespace

Result<std::vector<Client>> decode_clients(std::string_view text) {
  return decode_list<Client>(text, "a compositor client list");
}

Result<std::vector<Monitor>> decode_monitors(std::string_view text) {
  return decode_list<Monitor>(text, "a compositor monitor list");
}

}  // namespace halvo::compositor_window
