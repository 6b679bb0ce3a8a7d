// The panel's side of the track artwork: which artwork is wanted, one job at a time through the
// artwork worker, the pixels turned into an image, and only a result that still matches what
// plays accepted. The artwork backdrop shows the image; the aurora takes its colours.

#include <limits>

#include "ui/music/music_panel.h"

namespace halvo::ui::music {

namespace ma = ::halvo::music_artwork;

namespace {

// What is wanted now: the address of the image and a key for the track it belongs to. Both are
// compared when asking for artwork and again when accepting it.
struct ArtworkTarget {
  std::string url, key;
};

std::optional<ArtworkTarget> artwork_target(const MusicSession& s) {
  const auto& p = s.player;
  if (!p || !p->artworkUrl || p->artworkUrl->empty()) return std::nullopt;
  // The Spotify URL is preferred as the key. Without one the key is joined from the tags, with
  // missing parts left empty: title "Song" and album "Album" without an artist give "Song::Album".
  if (p->spotifyUrl && !p->spotifyUrl->empty()) return ArtworkTarget{*p->artworkUrl, *p->spotifyUrl};
  if (!p->title || p->title->empty()) return std::nullopt;
  return ArtworkTarget{*p->artworkUrl, *p->title + ":" + p->artist.value_or("") + ":" + p->album.value_or("")};
}

bool take_artwork_permit(std::atomic<std::uint32_t>& permits) {
  std::uint32_t now = permits.load();
  // A failed exchange reloads now, so the limit is tested again before each attempt. Adding first
  // and checking afterwards could take the count over the limit for a moment.
  while (now < kRequestPermits)
    if (permits.compare_exchange_weak(now, now + 1)) return true;
  return false;
}

// Either failure is set, or record and image are both set.
struct ArtworkOutcome {
  ma::ArtworkRequest request;
  std::shared_ptr<const ma::ArtworkResult> record;
  std::shared_ptr<glaze::RenderImage> image;
  std::optional<std::string> failure;
};

}  // namespace

Result<std::shared_ptr<glaze::RenderImage>> artwork_image_from_pixels(std::uint32_t width, std::uint32_t height,
                                                                      const std::vector<std::uint8_t>& pixels) {
  // Widened before multiplying: 70000 by 70000 is 4,900,000,000, which would wrap in 32 bits.
  const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
  if (count > std::numeric_limits<std::uint64_t>::max() / 4) return fail("Artwork dimensions overflow.");
  if (width == 0 || height == 0 || pixels.size() != count * 4) return fail("Artwork pixels do not match their dimensions.");
  std::vector<std::uint8_t> bgra = pixels;
  // Swaps the first and third byte of each pixel, so 10, 20, 30, 40 becomes 30, 20, 10, 40. The
  // caller's pixels are const, hence the copy.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  std::vector<glaze::ImageFrame> frames;
  frames.push_back(glaze::ImageFrame{width, height, std::move(bgra), {}, 0, 0});
  return std::make_shared<glaze::RenderImage>(std::move(frames), 1.0f);
}

void MusicPanel::reset_artwork() {
  // The flag is set before the pointer is dropped: a running job holds its own reference and sees
  // the cancellation through it.
  if (artwork_cancel) artwork_cancel->store(true);
  artwork_cancel.reset();
  artwork_request.reset();
  artwork_record.reset();
  artwork_image.reset();
  aurora_stale = true;
}

void MusicPanel::request_artwork(Cx& cx) {
  const auto target = artwork_target(panel_session);
  if (!target) return reset_artwork();
  // artwork_request stays set after a job ends, whether it succeeded or failed, so repeated calls
  // for the same target return early and start no second fetch.
  const ma::ArtworkRequest* reference = artwork_request ? &*artwork_request : artwork_record ? &artwork_record->request : nullptr;
  if (reference && reference->provider == panel_session.provider && reference->artwork_id == artwork_id + 1 &&
      reference->address == target->url && reference->track_key == target->key)
    return;
  // The old image goes before any step below can fail, so it is not left standing for the new
  // track.
  reset_artwork();
  if (!artwork_worker) return;
  if (artwork_request_id == std::numeric_limits<std::uint64_t>::max()) {
    artwork_error = "Artwork request identity is exhausted.";
    return;
  }
  ++artwork_request_id;
  // The panel's first slot is 0 and the check wants non-zero identities: requests carry slot + 1.
  auto built = ma::build_artwork_request(target->url, panel_session.provider, target->key, artwork_id + 1, artwork_request_id,
                                         artwork_worker->state().hosts);
  if (!built) {
    artwork_error = built.error().message;
    return;
  }
  // Taken after the other early returns, so none of them has to give a permit back. When none is
  // free, artwork_request is still empty and the next call tries again.
  if (!take_artwork_permit(*request_permits)) {
    artwork_error = "Artwork is waiting for current music requests.";
    return;
  }
  const ma::ArtworkRequest request = *built;
  artwork_request = request;
  artwork_cancel = std::make_shared<std::atomic<bool>>(false);
  auto job = cx.app().background_executor().spawn(
      [worker = artwork_worker, request, cancel = artwork_cancel, permits = request_permits]() {
        ArtworkOutcome out{request, nullptr, nullptr, std::nullopt};
        auto fetched = ma::fetch_artwork(*worker, request, *cancel);
        if (!fetched) {
          out.failure = fetched.error().message.empty() ? std::string("The artwork worker failed. The previous image was not reused.")
                                                        : fetched.error().message;
        } else {
          auto image = artwork_image_from_pixels(fetched->width, fetched->height, fetched->pixels);
          if (!image) {
            out.failure = image.error().message;
          } else {
            out.image = std::move(*image);
            // The result is moved into the record only after its pixels have been used for the
            // image.
            out.record = std::make_shared<const ma::ArtworkResult>(std::move(*fetched));
          }
        }
        // Success and failure both pass here, which returns the permit taken before the job was
        // started.
        permits->fetch_sub(1);
        return out;
      });
  cx.spawn([job = std::move(job)](glaze::WeakEntity<MusicPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto outcome = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](MusicPanel& p, Cx& pcx) {
          // The track, provider or slot may have changed during the fetch, so the request is
          // compared with what is wanted now. An outdated outcome is dropped whole, its error
          // included.
          const auto now_target = artwork_target(p.panel_session);
          const auto& r = outcome.request;
          if (!now_target || r.provider != p.panel_session.provider || r.artwork_id != p.artwork_id + 1 ||
              r.address != now_target->url || r.track_key != now_target->key)
            return;
          if (outcome.failure) {
            p.artwork_error = outcome.failure;
            p.artwork_cancel.reset();
          } else {
            p.artwork_record = outcome.record;
            p.artwork_image = outcome.image;
            p.artwork_error.reset();
            p.artwork_cancel.reset();
            p.aurora_stale = true;
          }
          pcx.notify();
        });
      });
    })
      .detach();
}

}  // namespace halvo::ui::music
