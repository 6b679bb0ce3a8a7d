/*
 * Provides the building blocks for recorded audio segments: format limits, file names, exclusive
 * file creation, the JSON form, capture times and durations. Capture times keep UTC seconds and
 * nanoseconds plus the local offset, and the calendar helpers turn them into local file-name stems
 * by arithmetic alone. The functions share no mutable state.
 */
#include "platform/voice_records/segments.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "foundation/json/record.h"

namespace halvo::audio {

voice::FileResult<PcmFormat> make_pcm_format(std::uint32_t sample_rate, std::uint32_t channels) {
  if (sample_rate < 1 || sample_rate > kMaxSampleRate || channels < 1 || channels > kMaxChannels)
    return voice::file_fail("The microphone input format is unavailable.", EINVAL);
  // Widening to 64 bits before multiplying keeps a large rate times channel count from wrapping
  // around and passing the limit.
  if (std::uint64_t{sample_rate} * channels > kMaxSamplesPerSecond)
    return voice::file_fail("This microphone format exceeds the complete WAV memo size limit.", ENOTSUP);
  return PcmFormat{sample_rate, static_cast<std::uint16_t>(channels)};
}

std::filesystem::path segment_wav_path(const std::filesystem::path& directory, const RecordingToken& token) {
  return directory / fmt::format("halvo-audio-{}.wav", token.to_string());
}
std::filesystem::path segment_manifest_path(const std::filesystem::path& directory, const RecordingToken& token) {
  return directory / fmt::format("halvo-audio-{}.json", token.to_string());
}

voice::FileResult<UniqueFd> create_segment_file(const std::filesystem::path& path) {
  // O_EXCL makes an existing file an error, so a recording is never overwritten, and O_NOFOLLOW
  // refuses a symlink. The mode gives access to the owner only.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return voice::os_fail(errno);
  return fd;
}

voice::FileResult<std::string> encode_segment(const AudioSegment& segment) {
  auto text = json::encode(segment);
  if (!text) return voice::file_fail(text.error().message, EINVAL);
  return std::move(*text);
}

voice::FileResult<AudioSegment> decode_segment(std::string_view text) {
  auto segment = json::decode<AudioSegment>(text);
  if (!segment) return voice::file_fail(segment.error().message, EINVAL);
  return std::move(*segment);
}

CaptureTime capture_time_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // The stored offset is the one in force at this moment, so later time zone changes do not alter
  // the recorded local time.
  return CaptureTime{now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec), static_cast<std::int32_t>(local.tm_gmtoff)};
}

// A 64-bit nanosecond count would run out in the year 2262; 128 bits cover every second value.
__int128 capture_unix_nanos(const CaptureTime& time) {
  return static_cast<__int128>(time.unix_seconds) * 1'000'000'000 + time.nanos;
}

namespace {
// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The unsigned sum wraps to the intended month index: March gives 0 and January gives 10. 1
  // March is therefore day 0 and 1 January day 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};
Civil civil_from_seconds(std::int64_t seconds) {
  // Rounds down for negative times too: -1 second gives day -1 with 86399 seconds left, which is
  // 23:59:59 on 31 December 1969.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  std::int64_t rest = seconds - days * 86400;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Undoes the March-based count: index 0 is March and 10 is January, and the year below gains one
  // for January and February.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return Civil{y, m, d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
               static_cast<unsigned>(rest % 60)};
}
}  // namespace

// Returns nothing when the offset reaches a full day or the local date leaves years 1 to 9999,
// which keeps the year in capture_stem within four digits.
std::optional<CaptureTime> capture_time_from(__int128 unix_nanos, std::int32_t offset_seconds) {
  if (offset_seconds <= -86400 || offset_seconds >= 86400) return std::nullopt;
  __int128 seconds = unix_nanos / 1'000'000'000;
  __int128 nanos = unix_nanos % 1'000'000'000;
  // Division truncates toward zero, so a negative remainder borrows a second: -1 ns becomes second
  // -1 with 999,999,999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  const __int128 lowest = days_from_civil(1, 1, 1) * 86400;
  const __int128 highest = days_from_civil(10000, 1, 1) * 86400;
  const __int128 local = seconds + offset_seconds;
  if (local < lowest || local >= highest) return std::nullopt;
  return CaptureTime{static_cast<std::int64_t>(seconds), static_cast<std::uint32_t>(nanos), offset_seconds};
}

// Adds the offset first, so the stem shows local time: second 0 with offset 3600 gives
// 1970-01-01-01-00-00.
std::string capture_stem(const CaptureTime& time) {
  Civil c = civil_from_seconds(time.unix_seconds + time.offset_seconds);
  return fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::chrono::nanoseconds segment_duration(std::uint64_t frames, std::uint32_t sample_rate) {
  // A zero rate counts as 1 to avoid dividing by zero. At 48,000 Hz, 24,000 frames give
  // 500,000,000 ns.
  double seconds = static_cast<double>(frames) / static_cast<double>(sample_rate == 0 ? 1 : sample_rate);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

// Each segment is converted at its own sample rate before adding, so recordings with mixed rates
// total correctly; an empty list gives zero.
std::chrono::nanoseconds recorded_duration(const std::vector<AudioSegment>& segments) {
  std::chrono::nanoseconds total{0};
  for (const auto& s : segments) total += segment_duration(s.frames, s.format.sample_rate);
  return total;
}

}  // namespace halvo::audio
