#include "testing/paced_tone.h"

#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/run_program.h"

namespace halvo::testing {

void use_paced_tone(const TempDir& home) {
  std::vector<std::int16_t> tone(48'000 * 30);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  const std::string raw = home.write("tone.raw", std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2));
  home.write(".asoundrc",
             fmt::format("pcm_type.halvotest {{ lib \"{}\" }}\n"
                         "pcm.!default {{ type halvotest file \"{}\" format \"S16_LE\" rate 48000 channels 1 speed 1.00 "
                         "eio_after 0 eacces 0 }}\n",
                         test_artifact("libasound_module_pcm_halvotest.so"), raw));
  snd_config_update_free_global();
}

}  // namespace halvo::testing
