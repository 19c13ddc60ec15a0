/*
 * Draws progress on stderr over its own line, which the destructor ends if anything was drawn.
 */
#include "cli/terminal.h"

#include <algorithm>

namespace vardelm::cli {

ProgressBar::ProgressBar() : enabled_(isTerminal(stderr)) {}

ProgressBar::~ProgressBar() {
  if (drawn_) std::fputc('\n', stderr);
}

void ProgressBar::show(int percent) {
  if (!enabled_) return;
  constexpr int kWidth = 40;
  const int p = std::clamp(percent, 0, 100);
  // Rounds down: 99 gives 39 cells, and only 100 fills all 40.
  const int filled = p * kWidth / 100;
  std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), p);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace vardelm::cli
