// A capture device for the tests: an ALSA I/O plugin paced by a timer that plays a raw file
// of one sample format, at a rate and channel count, optionally faster than real time, with
// EIO after a number of frames or EACCES at open.
//
//   pcm_type.halvotest { lib "/path/libasound_module_pcm_halvotest.so" }
//   pcm.!default { type halvotest file "/raw" format "S16_LE" rate 48000 channels 2 speed 1.0
//                  eio_after 0 eacces 0 }

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Allocated by the open function below and reached from each callback through io.private_data;
// on_close frees it. The ioplug struct lives inside it, so the two share one lifetime.
struct TestDevice {
  snd_pcm_ioplug_t io{};
  int timer = -1;
  std::vector<std::uint8_t> data;
  // Byte offset into data. on_start leaves it alone, so a restarted stream continues in the file
  // where the last one stopped.
  std::size_t cursor = 0;
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  unsigned rate = 48000;
  unsigned channels = 2;
  double speed = 1.0;
  long long eio_after = 0;
  // Frames handed out since the last start, the count that overruns, readiness and eio_after are
  // measured against.
  unsigned long long delivered = 0;
  timespec started{};
  bool running = false;
};

double seconds_since(const timespec& t) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - t.tv_sec) + static_cast<double>(now.tv_nsec - t.tv_nsec) / 1e9;
}

// Frames the pretend hardware has recorded so far, derived from the clock and not from timer
// ticks, so late or merged ticks lose nothing. Half a second at rate 48000 and speed 2.0 gives
// 48000 frames.
unsigned long long produced(const TestDevice* d) {
  if (!d->running) return 0;
  return static_cast<unsigned long long>(seconds_since(d->started) * d->rate * d->speed);
}

int on_start(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<TestDevice*>(io->private_data);
  clock_gettime(CLOCK_MONOTONIC, &d->started);
  d->running = true;
  d->delivered = 0;
  // One timer tick per period: 1024 frames at 48000 and speed 1.0 last about 0.0213 s, giving
  // tv_sec 0 and tv_nsec near 21333333.
  const double period = static_cast<double>(io->period_size) / d->rate / d->speed;
  itimerspec interval{};
  interval.it_interval.tv_sec = static_cast<time_t>(period);
  interval.it_interval.tv_nsec = static_cast<long>((period - std::floor(period)) * 1e9);
  // An all-zero it_value would disarm the timer and leave a polling reader asleep, hence the floor
  // of 1000 ns.
  if (interval.it_interval.tv_sec == 0 && interval.it_interval.tv_nsec == 0) interval.it_interval.tv_nsec = 1000;
  interval.it_value = interval.it_interval;
  timerfd_settime(d->timer, 0, &interval, nullptr);
  return 0;
}

int on_stop(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<TestDevice*>(io->private_data);
  d->running = false;
  itimerspec off{};
  timerfd_settime(d->timer, 0, &off, nullptr);
  return 0;
}

snd_pcm_sframes_t on_pointer(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<TestDevice*>(io->private_data);
  unsigned long long made = produced(d);
  if (made - d->delivered > io->buffer_size) return -EPIPE;  // the reader fell behind: an overrun
  // ioplug expects a position inside the ring buffer, not a running total: 5000 frames made with a
  // buffer of 4096 gives 904.
  return static_cast<snd_pcm_sframes_t>(made % io->buffer_size);
}

snd_pcm_sframes_t on_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                              snd_pcm_uframes_t size) {
  auto* d = static_cast<TestDevice*>(io->private_data);
  // The failure lands on an exact frame. With eio_after 1000 and transfers of 480, the reader gets
  // 480, 480, then a shortened 40, and the next call returns -EIO. Zero turns this off, and since
  // on_start clears delivered, the count begins anew with each start.
  if (d->eio_after > 0 && d->delivered >= static_cast<unsigned long long>(d->eio_after)) return -EIO;
  if (d->eio_after > 0 && d->delivered + size > static_cast<unsigned long long>(d->eio_after))
    size = static_cast<snd_pcm_uframes_t>(d->eio_after - static_cast<long long>(d->delivered));
  const std::size_t frame = static_cast<std::size_t>(snd_pcm_format_physical_width(d->format) / 8) * d->channels;
  // Area offsets and steps are in bits, hence the division by 8. Using areas[0] for whole frames
  // relies on the interleaved access set at open, where the channels lie side by side.
  auto* out = static_cast<std::uint8_t*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
  for (snd_pcm_uframes_t i = 0; i < size; ++i) {
    // Only whole frames are copied. A partial frame at the end of the file, or a device with no
    // data, yields silence, so the stream never ends by itself.
    if (d->cursor + frame <= d->data.size()) {
      std::memcpy(out + i * frame, d->data.data() + d->cursor, frame);
      d->cursor += frame;
    } else {
      snd_pcm_format_set_silence(d->format, out + i * frame, d->channels);
    }
  }
  d->delivered += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int on_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int, unsigned short* revents) {
  auto* d = static_cast<TestDevice*>(io->private_data);
  std::uint64_t ticks;
  // Reading clears the timer's expiry count; otherwise the descriptor would stay readable and poll
  // would spin. The reported event then depends on whether undelivered frames exist, not on the
  // tick itself.
  if (pfd[0].revents & POLLIN) (void)!read(d->timer, &ticks, sizeof ticks);
  *revents = (produced(d) > d->delivered) ? POLLIN : 0;
  return 0;
}

int on_close(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<TestDevice*>(io->private_data);
  close(d->timer);
  // io is a member of d, so it must not be touched after this.
  delete d;
  return 0;
}

// Static because each device keeps a pointer to this table for as long as it is open. Callbacks
// not assigned here stay null.
snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = on_start;
  c.stop = on_stop;
  c.pointer = on_pointer;
  c.transfer = on_transfer;
  c.poll_revents = on_poll_revents;
  c.close = on_close;
  return c;
}();

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(halvotest);
// Entry point ALSA calls to open the device: it reads the configuration node, loads the whole raw
// file into memory, creates the timer and the ioplug, then narrows the hardware parameters to the
// configured ones.
SND_PCM_PLUGIN_DEFINE_FUNC(halvotest) {
  (void)root;
  snd_config_iterator_t i, next;
  std::string file, format = "S16_LE";
  long rate = 48000, channels = 2, eacces = 0;
  long long eio_after = 0;
  double speed = 1.0;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    std::string key = id;
    const char* text = nullptr;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "file" && snd_config_get_string(n, &text) == 0) file = text;
    else if (key == "format" && snd_config_get_string(n, &text) == 0) format = text;
    else if (key == "rate") snd_config_get_integer(n, &rate);
    else if (key == "channels") snd_config_get_integer(n, &channels);
    else if (key == "eio_after") {
      long value = 0;
      if (snd_config_get_integer(n, &value) == 0) eio_after = value;
    }
    else if (key == "eacces") snd_config_get_integer(n, &eacces);
    else if (key == "speed") {
      // A value written without a decimal point, such as speed 2, is an integer node that
      // snd_config_get_real rejects, so it is read again as an integer.
      if (snd_config_get_real(n, &speed) < 0) {
        long whole = 1;
        snd_config_get_integer(n, &whole);
        speed = static_cast<double>(whole);
      }
    }
  }
  // Both refusals come before anything is allocated, so there is nothing to release.
  if (eacces) return -EACCES;
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
  auto* d = new TestDevice();
  d->format = snd_pcm_format_value(format.c_str());
  d->rate = static_cast<unsigned>(rate);
  d->channels = static_cast<unsigned>(channels);
  d->speed = speed;
  d->eio_after = eio_after;
  if (!file.empty()) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that can't be opened is no error here: data stays empty and the device delivers
    // silence.
    if (fd >= 0) {
      std::uint8_t buffer[65536];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) d->data.insert(d->data.end(), buffer, buffer + n);
      close(fd);
    }
  }
  // The same clock as seconds_since, so ticks and frame counts agree. Non-blocking keeps the read
  // in on_poll_revents from hanging when no tick is pending.
  d->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "Halvo test capture";
  d->io.callback = &kCallbacks;
  d->io.private_data = d;
  d->io.poll_fd = d->timer;
  d->io.poll_events = POLLIN;
  d->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  // The device was not created, so the timer and the struct are released here.
  if (err < 0) {
    close(d->timer);
    delete d;
    return err;
  }
  // Each list holds one entry and the channel and rate ranges one value, so negotiation can only
  // settle on the layout of the raw file.
  unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  unsigned int formats[] = {static_cast<unsigned int>(d->format)};
  const unsigned frame = static_cast<unsigned>(snd_pcm_format_physical_width(d->format) / 8) * d->channels;
  snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
  snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, d->channels, d->channels);
  snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_RATE, d->rate, d->rate);
  // Between 64 and 4096 frames per period, given in bytes: 256 to 16384 for S16_LE stereo, whose
  // frame is 4 bytes.
  snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64 * frame, 4096 * frame);
  snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  *pcmp = d->io.pcm;
  return 0;
}
SND_PCM_PLUGIN_SYMBOL(halvotest);
