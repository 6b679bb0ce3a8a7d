/*
 * Turns one sample into what the panel draws. For the table, control runs from the filter through
 * the sort to the cut at the row limit; for the heatmap, filtered processes become weighted tiles,
 * then rectangles. The steps pass pointers into the sample's process list instead of copies, so
 * the sample has to stay alive and unchanged while rows or tiles are in use. The case map kept per
 * thread is the one piece of state that outlasts a call.
 */
#include "ui/system/process_views.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "domain/system/process_identity.h"
#include "domain/system/selection.h"
#include "domain/validators/unicode_text.h"
#include "platform/diagnostics/report.h"

namespace halvo::system {

namespace {

bool ascii_only(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

// Pure ASCII is lowered byte by byte without ICU; other text goes through the thread's case map.
// If that map can't be opened or ICU reports a failure, the copy made here is returned with its
// case unchanged.
std::string lowercase(std::string_view text) {
  std::string out(text);
  if (ascii_only(text)) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Opening a case map costs more than lowering one name; a redraw lowers thousands, so each
  // thread keeps its own (a map is not shared between threads).
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode opened = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> made(ucasemap_open("", 0, &opened));
    if (U_FAILURE(opened)) made.reset();
    return made;
  }();
  if (!map) return out;
  UErrorCode status = U_ZERO_ERROR;
  const auto source_length = static_cast<int32_t>(text.size());
  // One pass into room for three times the bytes, which lowercasing never needs; a preflight
  // pass would double the work of every non-ASCII line a redraw filters.
  std::string lowered(text.size() * 3 + 4, '\0');
  int32_t length = ucasemap_utf8ToLower(map.get(), lowered.data(), static_cast<int32_t>(lowered.size()), text.data(),
                                        source_length, &status);
  // On overflow ICU still returns the full length needed, so the second call gets a buffer of
  // exactly that size. The missing terminator is then a warning, which U_FAILURE does not count.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    lowered.assign(static_cast<std::size_t>(length), '\0');
    length = ucasemap_utf8ToLower(map.get(), lowered.data(), length, text.data(), source_length, &status);
  }
  if (U_FAILURE(status)) return out;
  // Drops the unused tail; zero bytes left at the end of a needle would keep it from matching.
  lowered.resize(static_cast<std::size_t>(length));
  return lowered;
}

const persistence::Assignment* assignment_of(const ProcessSample& process, const persistence::AssignmentMap& map) {
  auto key = assignment_key(process);
  if (!key) return nullptr;
  auto found = map.find(*key);
  return found == map.end() ? nullptr : &found->second;
}

std::vector<const ProcessSample*> filter_processes(const std::vector<ProcessSample>& processes, std::string_view filter,
                                                   const persistence::AssignmentMap& map) {
  std::vector<const ProcessSample*> kept;
  const std::string_view trimmed = unicode_text::trim(filter);
  if (trimmed.empty()) {
    kept.reserve(processes.size());
    for (const auto& process : processes) kept.push_back(&process);
    return kept;
  }
  const std::string needle = lowercase(trimmed);
  std::string line;
  for (const auto& process : processes) {
    // An empty map can hold no entry, so building a key for each process is skipped.
    const auto* assignment = map.empty() ? nullptr : assignment_of(process, map);
    line.clear();
    // A line may read "clang 42 /usr/bin/clang alice build", so the filter "42 /usr" matches
    // across two fields.
    line += process.name;
    line += ' ';
    line += std::to_string(process.pid);
    line += ' ';
    line += process.executable_path;
    line += ' ';
    if (assignment) line += assignment->owner;
    line += ' ';
    if (assignment) line += assignment->project;
    if (lowercase(line).find(needle) != std::string::npos) kept.push_back(&process);
  }
  return kept;
}

void sort_processes(std::vector<const ProcessSample*>& processes, ProcessSort sort) {
  if (sort == ProcessSort::Cpu) {
    std::ranges::stable_sort(processes, [](const ProcessSample* a, const ProcessSample* b) {
      // An unmeasured share counts as -1 and so sorts below a measured 0. Equal shares go by
      // ascending pid, which keeps tied rows from swapping places between redraws.
      const float ca = a->cpu_percent.value_or(-1.0f), cb = b->cpu_percent.value_or(-1.0f);
      if (ca != cb) return ca > cb;
      return a->pid < b->pid;
    });
  } else {
    std::ranges::stable_sort(processes, [](const ProcessSample* a, const ProcessSample* b) {
      if (a->resident_memory != b->resident_memory) return a->resident_memory > b->resident_memory;
      return a->pid < b->pid;
    });
  }
}

TableView table_view(const SystemSample& sample, std::string_view filter, const persistence::AssignmentMap& map,
                     ProcessSort sort) {
  TableView view;
  auto kept = filter_processes(sample.processes, filter, map);
  // Counted before the cut, so 350 matches give a footer that starts "200 of 350 matches".
  view.matching = kept.size();
  sort_processes(kept, sort);
  if (kept.size() > kMaxTableRows) kept.resize(kMaxTableRows);
  view.rows = std::move(kept);
  view.footer = fmt::format("{} of {} matches · individual processes · read-only", view.rows.size(), view.matching);
  if (sample.truncated) view.footer += " · partial process table";
  return view;
}

std::string cpu_text(std::optional<float> share) {
  if (!share || !std::isfinite(*share)) return "—";
  return fmt::format("{:.1f}%", *share);
}

std::string process_second_line(const ProcessSample& process, const persistence::AssignmentMap& map) {
  std::string line = fmt::format("PID {} · ", process.pid);
  const auto* assignment = assignment_of(process, map);
  // Empty labels are left out, so a project alone gives "Assigned: build", and an entry with both
  // labels empty reads as unassigned.
  std::vector<std::string_view> parts;
  if (assignment && !assignment->owner.empty()) parts.push_back(assignment->owner);
  if (assignment && !assignment->project.empty()) parts.push_back(assignment->project);
  if (parts.empty()) return line + "Unassigned";
  line += "Assigned: ";
  line += parts[0];
  if (parts.size() == 2) line += fmt::format(" · {}", parts[1]);
  return line;
}

std::vector<HeatmapTile> heatmap_tiles(const std::vector<const ProcessSample*>& filtered) {
  auto sized = processes_with_resident_memory(filtered);
  std::ranges::stable_sort(sized, [](const ProcessSample* a, const ProcessSample* b) { return memory_order(*a, *b); });
  std::vector<HeatmapTile> tiles;
  // Nine processes give 7 single tiles and one for the other 2, while exactly eight need no shared
  // tile. Giving up one single place keeps the total at 8.
  const std::size_t singles = sized.size() <= kMaxHeatmapTiles ? sized.size() : kMaxHeatmapTiles - 1;
  for (std::size_t i = 0; i < singles; ++i)
    tiles.push_back({static_cast<double>(sized[i]->resident_memory), sized[i]->name, sized[i], sized[i]->resident_memory, 1});
  if (sized.size() > singles) {
    HeatmapTile other{0, "Other processes", nullptr, 0, sized.size() - singles};
    for (std::size_t i = singles; i < sized.size(); ++i) other.resident += sized[i]->resident_memory;
    other.weight = static_cast<double>(other.resident);
    tiles.push_back(std::move(other));
  }
  return tiles;
}

std::vector<HeatmapCell<HeatmapTile>> layout_tiles(const std::vector<HeatmapTile>& tiles, double width, double height) {
  std::vector<HeatmapCell<HeatmapTile>> cells;
  if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0)) return cells;
  // Weights that are zero, negative or not finite have no area to share out, so the layout may see
  // fewer tiles than were passed in.
  std::vector<HeatmapTile> weighted;
  for (const auto& tile : tiles)
    if (std::isfinite(tile.weight) && tile.weight > 0) weighted.push_back(tile);
  layout_heatmap(std::span<const HeatmapTile>(weighted), geometry::Rect{0, 0, width, height}, cells);
  return cells;
}

float tile_opacity(const HeatmapTile& tile) {
  if (!tile.process || !tile.process->cpu_percent || !std::isfinite(*tile.process->cpu_percent)) return 0.12f;
  // The root spreads out low shares: 25% gives 0.16 + 0.64 × 0.5 = 0.48, while 0% gives 0.16 and
  // 100% or more gives 0.80. Unmeasured tiles and the shared one stay below that range at 0.12.
  const float share = std::clamp(*tile.process->cpu_percent, 0.0f, 100.0f) / 100.0f;
  return 0.16f + 0.64f * std::sqrt(share);
}

}  // namespace halvo::system
