/*
 * Draws a percentage bar on stderr, only when that is a terminal and at a limited pace. A percent
 * that comes too soon after the last drawing is skipped but remembered, and the destructor draws
 * it if no later one was drawn. With 10 drawn, an 11 within the interval is held back this way.
 */
#include "cli/terminal.h"

#include <algorithm>

namespace vardelm::cli {

bool ProgressPacing::draw(int percent, Clock::time_point now) {
  shown_ = percent;
  if (drawn_ == percent || (drawn_ && now - drawnAt_ < interval_)) return false;
  drawn_ = percent;
  drawnAt_ = now;
  return true;
}

std::optional<int> ProgressPacing::undrawn() const {
  return shown_ != drawn_ ? shown_ : std::nullopt;
}

ProgressBar::ProgressBar() : enabled_(isTerminal(stderr)) {}

ProgressBar::~ProgressBar() {
  if (!enabled_) return;
  if (const std::optional<int> last = pacing_.undrawn()) draw(*last);
  if (drawn_) std::fputc('\n', stderr);
}

void ProgressBar::show(int percent) {
  if (!enabled_) return;
  const int p = std::clamp(percent, 0, 100);
  if (pacing_.draw(p, ProgressPacing::Clock::now())) draw(p);
}

void ProgressBar::draw(int p) {
  constexpr int kWidth = 40;
  // At 37 percent, 37 * 40 / 100 gives 14 marks and 26 spaces, so the line keeps its width and
  // each drawing covers the one before.
  const int filled = p * kWidth / 100;
  std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), p);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace vardelm::cli
